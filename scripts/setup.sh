# Installs, from Debian's packages, whatever the build and the tests need and the machine
# lacks: the mingw-w64 cross compiler and wine for the Windows stub, osslsigncode and openssl
# for the signing tests, clang with its sanitizer and libFuzzer runtimes and valgrind for the
# robustness tests, strace for the tests that hold a package at a chosen call while a racer
# moves, ntfs-3g for the NTFS volume whose upcase table the letter case of names is tested
# against and for the small volumes of the room tests (dosfstools for their FAT one),
# clang-format and clang-tidy for the checks of the sources, GoogleTest's sources and the
# libraries' headers, the locales ja_JP, de_DE, ru_RU and tr_TR (UTF-8) for the
# tests, groff for the check of the manual page, dpkg-dev and file for cpack's .deb and its
# dependencies, lintian for the check of the .deb, zsh for its completion's test, Ninja and
# make for the projects built with the CMake package under each generator, and fusefat,
# exFAT, btrfs and XFS tools for the volumes that tests make. Sourced by the
# scripts; extra package names may be passed as "command:package" pairs to need(), where the
# command may also be a file the package installs.
need() {
  local missing=()
  local pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || [ -e "${pair%%:*}" ] || missing+=("${pair#*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

need cmake:cmake g++:g++ x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64 wine:wine /usr/lib/wine/wine64:wine64 \
  osslsigncode:osslsigncode openssl:openssl clang:clang clang++:clang valgrind:valgrind \
  clang-format:clang-format run-clang-tidy:clang-tidy git:git /usr/sbin/mkntfs:ntfs-3g ntfscat:ntfs-3g strace:strace \
  /usr/sbin/mkfs.fat:dosfstools groff:groff-base dpkg-shlibdeps:dpkg-dev file:file lintian:lintian \
  zsh:zsh ninja:ninja-build make:make /usr/sbin/mount.exfat-fuse:exfat-fuse /usr/sbin/mkfs.exfat:exfatprogs \
  fusefat:fusefat /sbin/mkfs.btrfs:btrfs-progs /sbin/mkfs.xfs:xfsprogs
# Headers and sources the build reads, and the locales the tests run in.
need /usr/src/googletest/CMakeLists.txt:googletest /usr/include/nlohmann/json.hpp:nlohmann-json3-dev \
  /usr/include/xxhash.h:libxxhash-dev /usr/sbin/locale-gen:locales
# The runtimes have no command to look for; clang names the file it would link.
need "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a):libclang-rt-14-dev"

# The tests run wine in Japanese, German, Russian and Turkish locales too, which give it the code
# pages 932, 1252 and 850, 1251 and 866, 1254 and 857.
for selfpack_locale in ja_JP de_DE ru_RU tr_TR; do
  if ! locale -a 2>/dev/null | grep -qix "${selfpack_locale}\.utf-\?8"; then
    need "/usr/share/i18n/locales/${selfpack_locale}:locales"
    echo "Generating the locale ${selfpack_locale}.UTF-8"
    selfpack_localedef=(localedef -i "$selfpack_locale" -f UTF-8 "${selfpack_locale}.UTF-8")
    if [ "$(id -u)" -eq 0 ]; then "${selfpack_localedef[@]}"; else sudo "${selfpack_localedef[@]}"; fi
  fi
done

# Ninja when present, else CMake's default generator.
if command -v ninja >/dev/null 2>&1; then
  SELFPACK_GENERATOR=(-G Ninja)
else
  SELFPACK_GENERATOR=()
fi
SELFPACK_JOBS=$(nproc)
