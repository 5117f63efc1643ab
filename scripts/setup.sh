#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian
# (bookworm) machine, and sets up 32-bit Windows programs. Idempotent: costs a
# second or two when everything is already present.
#
# What comes from Debian's packages, and why:
#   cmake make g++ ninja-build         host build
#   g++-mingw-w64-*, binutils-mingw-*  the Windows builds (i686 product, x86_64)
#   wine64                             runs the x86_64 build's tests
#   wine32:i386                        runs the shipped i686 UPDATE.exe and the
#                                      i686 tests (32-bit side of the prefix)
#   qemu-user (bookworm-backports, 10) runs Wine's 32-bit Linux programs:
#                                      these kernels refuse 32-bit code, so an
#                                      i386 binfmt_misc handler hands them to
#                                      qemu's user-mode emulation. Bookworm's
#                                      own qemu 7.2 spends a minute of CPU on
#                                      every Wine process start: too slow.
#   xvfb xauth x11-apps imagemagick    X server and screenshots
#   locales fonts-ipafont-gothic       ja_JP.UTF-8 (code page 932), Japanese font
#   googletest libgtest-dev            unit tests (host, and built for mingw)
#   zlib1g-dev                         the codec benchmark's yardstick (zlib-6)
#   libssl-dev                         SHA-256 of the archive's digests in qz2
#                                      (OpenSSL's libcrypto) on the host
#   clang libclang-rt-14-dev           libFuzzer and the sanitizers (fuzz.sh)
#   file python3                       image checks
#   osslsigncode openssl               the signed-patch test: a test certificate
#                                      (openssl's command line), Authenticode
#                                      signing and verifying of a bound patch
#   zstd xdelta3 bsdiff                the delta benchmark's yardsticks
#                                      (bench/delta_bench.sh)
#
# The 32-bit part needs root and a kernel that lets root mount binfmt_misc.
# Where that fails, this script says so and goes on: the test command then
# counts the 32-bit tests as failed (scripts/test.sh), never as passed.
set -euo pipefail

packages=(
  cmake make g++ ninja-build
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 wine32:i386 xvfb xauth x11-apps imagemagick
  locales fonts-ipafont-gothic
  googletest libgtest-dev zlib1g-dev
  file python3 osslsigncode openssl
  libssl-dev clang libclang-rt-14-dev
  zstd xdelta3 bsdiff
)
# qemu-user must come from bookworm-backports (version 10 or later).
qemu_minimum=1:10

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
qemu_recent() {
  installed qemu-user &&
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user)" ge "$qemu_minimum"
}

need_update=0
# Wine's 32-bit side is Debian's i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
# bookworm-backports, from the same mirror as the machine's bookworm sources.
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  mirror=$(grep -rhs -A3 '^Types: deb' /etc/apt/sources.list.d/*.sources | sed -n 's/^URIs: *//p' |
             grep -v security | head -n1)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  echo "setup: adding bookworm-backports from $mirror"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
qemu_recent || missing+=("qemu-user/bookworm-backports")

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Japanese locale: under it Wine's ANSI code page is 932.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  echo "setup: generating ja_JP.UTF-8"
  if ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi

[ -x /usr/lib/wine/wine64 ] || { echo "setup: /usr/lib/wine/wine64 missing" >&2; exit 1; }

# 32-bit programs through qemu: the i386 handler of binfmt_misc, registered
# with the F flag (the kernel opens qemu now, so that it also serves programs
# started in other mount namespaces). Registrations do not survive a reboot;
# this runs before every build and test run and redoes what is missing.
binfmt=/proc/sys/fs/binfmt_misc
handler="$binfmt/qemu-i386"
interpreter=/usr/libexec/qemu-binfmt/i386-binfmt-P
[ -x "$interpreter" ] || interpreter=/usr/bin/qemu-i386
i386_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
setup_i386() {
  [ -f "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || return 1
  if [ -f "$handler" ]; then
    # Another qemu (an older one, or one without the F flag): replace it.
    if ! grep -qx "interpreter $interpreter" "$handler" || ! grep -q '^flags:.*F' "$handler"; then
      echo -1 | $SUDO tee "$handler" >/dev/null || return 1
    fi
  fi
  if [ ! -f "$handler" ]; then
    echo ":qemu-i386:M::$i386_magic:$i386_mask:$interpreter:POF" | $SUDO tee "$binfmt/register" >/dev/null || return 1
  fi
  grep -qx enabled "$handler" || echo 1 | $SUDO tee "$handler" >/dev/null || return 1
  # A 32-bit program of Wine's own answers: the handler works.
  /usr/lib/wine/wine --version >/dev/null 2>&1
}
if ! setup_i386; then
  echo "setup: *** 32-bit programs cannot run here (no binfmt_misc handler for i386 through qemu)." >&2
  echo "setup: *** The shipped i686 UPDATE.exe and the i686 tests will not run; scripts/test.sh counts them as failed." >&2
fi
exit 0
