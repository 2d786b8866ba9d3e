#pragma once

#include <QByteArray>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace gateway {

// Accounts live in memory for one run: the first login of a name creates it with the password
// given (an empty one too); later logins of that name need the same password. Names compare
// without regard to case. Passwords are kept only as salted hashes.
class Accounts {
public:
    enum class Result { LoggedIn, Created, WrongPassword, Full };

    explicit Accounts(std::size_t capacity) : m_capacity(capacity) {}

    Result logIn(std::string_view name, std::string_view password);
    std::size_t size() const { return m_accounts.size(); }

private:
    struct Entry {
        QByteArray salt;
        QByteArray hash;
    };
    static QByteArray hashOf(const QByteArray& salt, std::string_view password);

    std::size_t m_capacity;
    std::map<std::string, Entry> m_accounts;   // key: lower-case name
};

// ASCII lower case: the gateway's names and channel names ignore case.
std::string lowered(std::string_view text);

} // namespace gateway
