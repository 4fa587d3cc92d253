# The checks of the server's package that the native and the cross-built packages share
# (sourced by scripts/verifie_paquet.sh and scripts/paquet_arm64.sh). Each says what is
# wrong on standard error and returns 1.

# What the server's package may depend on: what its program links (Qt Core, OpenSSL,
# the C and C++ runtimes), openssl for the certificates, adduser for its user.
dependances_permises=(adduser openssl libc6 libgcc-s1 libqt6core6 libssl3 libstdc++6)
dependances_requises=(adduser openssl libqt6core6 libssl3)

# The packages that a server has no use for: display, graphics, toolkits and fonts.
# Their names, as an extended regular expression.
paquets_de_fenetre='^(libx11|libxcb|libxext|libxrender|libxi|libxfixes|libxkb|libxau|libxdmcp|libxshmfence|libxxf86|libice6|libsm6|x11-|xkb-data|libgl1|libglx|libglvnd|libglapi|libglu|libegl|libgles|libopengl|mesa|libdrm|libgbm|libvulkan|libwayland|libgtk|libgdk|gtk|libcairo|libpango|libharfbuzz|libfreetype|libfontconfig|fontconfig|fonts-|libqt6gui|libqt6widgets|libqt6opengl|qt6-qpa|qt6-gtk|libepoxy|libpixman|libatk|adwaita|hicolor)'

# DEB's Depends names only those packages, and all the required ones.
verifie_dependances_serveur() {
  local deb="$1" dependances noms nom p trouve
  dependances="$(dpkg-deb --field "$deb" Depends)"
  noms="$(tr ',|' '\n\n' <<<"$dependances" | sed 's/^ *//; s/[ (:].*//' | sed '/^$/d' | sort -u)"
  while IFS= read -r nom; do
    trouve=0
    for p in "${dependances_permises[@]}"; do [ "$nom" = "$p" ] && trouve=1; done
    if [ "$trouve" = 0 ]; then
      echo "paquet: the server's package depends on $nom, which it does not need ($dependances)" >&2
      return 1
    fi
  done <<<"$noms"
  for p in "${dependances_requises[@]}"; do
    if ! grep -qxF "$p" <<<"$noms"; then
      echo "paquet: the server's package does not depend on $p ($dependances)" >&2
      return 1
    fi
  done
  echo "paquet: $(basename "$deb") depends on $dependances"
}

# What `apt-get install -s DEB` would bring on top of the machine's packages, then on
# top of none (a bare package database: the whole closure), holds no package of
# $paquets_de_fenetre. Further arguments are apt options (another architecture's
# lists). Skipped, with a line, when apt knows no package lists.
verifie_apport_serveur() {
  local deb="$1" vide simulation apport cas options
  shift
  vide="$(mktemp)"
  for cas in machine vide; do
    options=("$@")
    [ "$cas" = vide ] && options+=(-o "Dir::State::status=$vide")
    if ! simulation="$(apt-get "${options[@]}" install -s -q --no-install-recommends "$(realpath "$deb")" 2>&1)"; then
      if [ "$cas" = machine ] || ! grep -q 'Unable to locate\|has no installation candidate\|but it is not installable\|Unmet dependencies' <<<"$simulation"; then
        echo "$simulation" >&2
      fi
      rm -f "$vide"
      echo "paquet: apt cannot resolve the server's dependencies (no package lists: apt-get update), what it brings is not checked" >&2
      return 0
    fi
    apport="$(sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<<"$simulation" | grep -v '^torvane$' || true)"
    if grep -E "$paquets_de_fenetre" <<<"$apport"; then
      rm -f "$vide"
      echo "paquet: installing the server would bring the display, graphics or font packages above ($cas)" >&2
      return 1
    fi
    if [ "$cas" = machine ]; then
      echo "paquet: on this machine the server's package brings $(wc -w <<<"$apport") package(s), none for a display"
    else
      echo "paquet: on a bare system the server's package brings $(wc -w <<<"$apport") package(s) in all, none for a display"
    fi
  done
  rm -f "$vide"
}
