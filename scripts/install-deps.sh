#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine (run as root):
# Debian's packages, JUCE 8.0.6 built from Debian's own source package into a machine-wide
# cache folder (so every clone on the machine shares one build), and the page tests' npm
# packages. Safe to re-run; a second run only checks what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
DEPS="${DEPS:-$(bash "$ROOT/scripts/deps-dir.sh")}"
JUCE_DEB_VERSION="${JUCE_DEB_VERSION:-8.0.6+ds-2}"
JUCE_UPSTREAM="${JUCE_DEB_VERSION%%+*}"
JOBS="${JOBS:-$(nproc)}"
log() { printf '[install-deps] %s\n' "$*" >&2; }
mkdir -p "$DEPS"

# ---- 1. Debian packages ----------------------------------------------------------------------
PACKAGES=(
    # build
    build-essential ccache cmake pkg-config dpkg-dev xz-utils patch ca-certificates
    libwebkit2gtk-4.1-dev libgtk-3-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libjpeg-dev libpng-dev zlib1g-dev
    # the window's web view, loaded at run time with dlopen: JUCE opens the unversioned names
    # (libwebkit2gtk-4.1.so, libjavascriptcoregtk-4.1.so, libsoup-3.0.so, libgtk-3.so,
    # libglib-2.0.so), which only the -dev packages provide (the first two are listed above)
    libwebkit2gtk-4.1-0 libgtk-3-0
    libjavascriptcoregtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
    # native tests, fuzzing and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev clang libclang-rt-14-dev
    # windowed tests (with-openbox.sh runs a command under a window manager; the keyboard tests
    # type through the X server's XTest extension)
    xvfb xauth x11-utils openbox libxtst-dev
    # page tests (Node.js itself is added below only where the machine has none)
    chromium
)
missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- 2. JUCE 8.0.6 from Debian trixie's source package ------------------------------------------
# One build a machine: a second clone (or a concurrent run) waits on the lock, then finds it.
exec 9>"$DEPS/.lock"
flock 9
# Debian 12 only ships JUCE 7, which lacks the web view's resource provider and event bridge.
# The source package is fetched through a private apt directory whose archive address is read
# from this machine's own apt configuration; the system's apt sources are never changed.
if [[ -f "$DEPS/juce-prefix" && "$(cat "$DEPS/juce-version" 2>/dev/null)" == "$JUCE_DEB_VERSION" ]] \
   && [[ -x "$DEPS/bin/juceaide" ]]; then
    log "JUCE $JUCE_DEB_VERSION already built in $DEPS/juce"
else
    A="$DEPS/apt"
    mkdir -p "$A/etc/apt/sources.list.d" "$A/etc/apt/preferences.d" \
             "$A/var/lib/apt/lists/partial" "$A/var/cache/apt/archives/partial"
    touch "$A/var/lib/apt/status"
    URI=""
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        URI=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    fi
    if [[ -z "$URI" && -f /etc/apt/sources.list ]]; then
        URI=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; exit}}' /etc/apt/sources.list)
    fi
    [[ -n "$URI" ]] || { log "cannot find the Debian archive address in /etc/apt"; exit 1; }
    printf 'Types: deb deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$URI" > "$A/etc/apt/sources.list.d/trixie.sources"
    APT=(-o "Dir::Etc=$A/etc/apt" -o Dir::Etc::sourcelist=/dev/null
         -o "Dir::Etc::sourceparts=$A/etc/apt/sources.list.d"
         -o "Dir::State=$A/var/lib/apt" -o "Dir::State::status=$A/var/lib/apt/status"
         -o "Dir::Cache=$A/var/cache/apt" -o APT::Sandbox::User=root)
    mkdir -p "$DEPS/dl"
    if [[ ! -f "$DEPS/dl/juce_${JUCE_DEB_VERSION}.dsc" ]]; then
        log "fetching the juce $JUCE_DEB_VERSION source package"
        apt-get "${APT[@]}" -qq update
        AVAILABLE=$(apt-cache "${APT[@]}" showsrc juce 2>/dev/null | awk '/^Version:/{print $2}' | sort -uV | tr '\n' ' ')
        if ! grep -qw -- "$JUCE_DEB_VERSION" <<<"$AVAILABLE"; then
            log "juce $JUCE_DEB_VERSION is no longer published (available: $AVAILABLE); set JUCE_DEB_VERSION"
            exit 1
        fi
        ( cd "$DEPS/dl" && apt-get "${APT[@]}" -qq source --download-only "juce=$JUCE_DEB_VERSION" )
        rm -rf "$A/var/lib/apt/lists"
    fi
    SRC="$DEPS/juce-src"; BLD="$DEPS/juce-build"
    rm -rf "$SRC" "$BLD" "$DEPS/juce"
    # Apply Debian's patches except debian_cmake.patch (it hard-codes /usr paths into the
    # installed package config); the others make JUCE link the system zlib, libpng and libjpeg.
    dpkg-source --skip-patches -x "$DEPS/dl/juce_${JUCE_DEB_VERSION}.dsc" "$SRC" >/dev/null
    while read -r p _; do
        [[ -z "$p" || "$p" == \#* || "$p" == debian_cmake.patch ]] && continue
        patch -d "$SRC" -p1 -s < "$SRC/debian/patches/$p"
    done < "$SRC/debian/patches/series"
    log "building JUCE (a few minutes, once per machine)"
    cmake -S "$SRC" -B "$BLD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS/juce" \
        >"$DEPS/juce-configure.log" 2>&1 || { tail -40 "$DEPS/juce-configure.log" >&2; exit 1; }
    cmake --build "$BLD" -j "$JOBS" >"$DEPS/juce-build.log" 2>&1 || { tail -40 "$DEPS/juce-build.log" >&2; exit 1; }
    cmake --install "$BLD" >/dev/null
    mkdir -p "$DEPS/bin"
    JUCEAIDE="$DEPS/juce/bin/JUCE-$JUCE_UPSTREAM/juceaide"
    strip "$JUCEAIDE" 2>/dev/null || true
    ln -sf "$JUCEAIDE" "$DEPS/bin/juceaide"
    rm -rf "$BLD" "$SRC"
    echo "$DEPS/juce" > "$DEPS/juce-prefix"
    echo "$JUCE_DEB_VERSION" > "$DEPS/juce-version"
    log "JUCE $JUCE_DEB_VERSION ready in $DEPS/juce"
fi
flock -u 9

# ---- 3. npm packages for the page tests -----------------------------------------------------------
if [[ -f package.json ]]; then
    if [[ ! -d node_modules || package-lock.json -nt node_modules ]]; then
        log "installing npm packages"
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
        touch node_modules
    fi
fi
