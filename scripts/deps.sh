# Sourced by the scripts: installs from Debian's packages whatever is missing.
korvane_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-websockets-dev openssl
  libbenchmark-dev netbase
  xvfb xauth fonts-dejavu-core poppler-utils
  fonts-liberation2
  dpkg-dev file lintian appstream desktop-file-utils librsvg2-bin man-db
  dbus-daemon
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring
  systemd
)
korvane_install_deps() {
  local missing=()
  for p in "${korvane_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
