#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kepora needs,
# and only those that are missing. This is the one list of packages: the run
# command, the test command and CI all call it.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config clang-format
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # the window start benchmark's map watcher (X protocol C binding)
    libxcb1-dev
    # desktop and event loop
    qt6-base-dev
    # button images and icons are drawn as SVG and rendered to PNG at build time
    librsvg2-bin
    # sound: codecs, sound card, rate converters compared in benchmarks, the echo
    # canceller of a picked-up call (speexdsp)
    libavcodec-dev libavutil-dev portaudio19-dev libasound2-dev
    libsoxr-dev libsamplerate0-dev libspeexdsp-dev
    # a sound server with a null sink for the sound-card test
    pulseaudio pulseaudio-utils libasound2-plugins
    # telephone lines: SIP/RTP
    libre-dev librem-dev libssl-dev zlib1g-dev liburing-dev
    # the authorities TLS lines check their servers' certificates against
    ca-certificates
    # mail
    libcurl4-openssl-dev
    # prompts and greetings are generated from speech and tones
    espeak-ng sox libsox-fmt-base
    # peers started by the end-to-end tests
    baresip-core linphone-cli sip-tester python3 python3-aiosmtpd
    # a registrar reached over a non-loopback address (bind and contact test)
    kamailio
    # the same registrar over TLS (registration with transport=tls)
    kamailio-tls-modules
    # a network namespace of their own for the tests that bind beyond loopback
    iproute2 util-linux
    # a masquerading router between namespaces (the end-to-end NAT test)
    nftables
    # certificates for the TLS mail tests' server
    openssl
    # the Debian package: its dependencies (dpkg-shlibdeps), its menu entries
    dpkg-dev desktop-file-utils
    # the desktop end-to-end test: X server, window manager, tray host, D-Bus
    # session with the accessibility bus, AT-SPI client, raw input
    xvfb openbox trayer dbus dbus-x11 at-spi2-core python3-pyatspi xdotool
    # the desktop end-to-end test's own notification service (D-Bus, GLib loop)
    python3-dbus python3-gi
    # the installer's menu entries are checked as the desktops read them
    desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=sudo
fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
