/*
 * Looks a name up by its lower-case key, then either checks the password against the stored hash
 * or creates the account. Creation and checking both go through hashOf(), which feeds the salt
 * first and the password second, so the two stay comparable.
 */
#include "Accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace gateway {

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

QByteArray Accounts::hashOf(const QByteArray& salt, std::string_view password)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
    return hash.result();
}

Accounts::Result Accounts::logIn(std::string_view name, std::string_view password)
{
    const std::string key = lowered(name);
    const auto found = m_accounts.find(key);
    if (found != m_accounts.end()) {
        return hashOf(found->second.salt, password) == found->second.hash ? Result::LoggedIn
                                                                          : Result::WrongPassword;
    }
    // Only unknown names get this far, so a full table still lets existing accounts log in.
    if (m_accounts.size() >= m_capacity)
        return Result::Full;
    Entry entry;
    entry.salt.resize(16);
    // The salt is filled as 16 / 4 = 4 whole words, so its size must stay a multiple of four.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(entry.salt.data()),
                                          entry.salt.size() / 4);
    entry.hash = hashOf(entry.salt, password);
    m_accounts.emplace(key, std::move(entry));
    return Result::Created;
}

} // namespace gateway
