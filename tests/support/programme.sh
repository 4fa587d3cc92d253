# Shared by the shell tests that run the real program (sourced): the build folder as
# an absolute path, a free loopback port, and a program folder made from a build.

# The build folder $1 (default build) as an absolute path; a relative one is taken
# from the project's root $2.
dossier_build() {
  local b="${1:-build}"
  case "$b" in
    /*) echo "$b" ;;
    *) echo "$2/$b" ;;
  esac
}

# A loopback port nobody listens on.
port_libre() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  return 1
}

# A program folder DIR made from the build BUILD: the program, the command page's
# files and the error page, any further files of the build named after them, and an
# empty commands folder. Usage: dossier_programme BUILD DIR [FILE...]
dossier_programme() {
  local build="$1" dossier="$2" f
  shift 2
  mkdir -p "$dossier/actions"
  for f in torvane debut_page1.dat suite_page1.dat fin_page.dat t_err.htm "$@"; do
    cp "$build/$f" "$dossier/"
  done
}
