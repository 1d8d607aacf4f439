#!/usr/bin/env bash
# SQLite for the static Windows programs, made from Debian's own source package: the same
# upstream release and the same Debian patches (security fixes included) as the libsqlite3-0
# the Linux programs use. Prints the directory that holds the amalgamation (sqlite3.c,
# sqlite3.h) and a note of where it came from; cmake/sqlite3_windows.cmake runs it when the
# Windows tree is configured.
#
# The first run on a machine fetches the source package (about 14 MB) and makes the
# amalgamation with its own build system (`make sqlite3.c`, which needs tcl and a native C
# compiler); the result is kept in GASMETER_SQLITE_CACHE (default ~/.cache/gasmeter/sqlite-windows),
# one directory per source version, so every later run only prints where it is. A newer
# libsqlite3-0 on the machine makes a new one and the older goes.
#
# apt gets a configuration of its own for this: a sources list with deb-src lines for the
# archives and suites this machine installs Debian from, and its own lists and cache in a
# scratch directory; the system's sources, lists and caches are neither read for sources nor
# written, and none of the system's update hooks run.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${GASMETER_SQLITE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/gasmeter/sqlite-windows}
say() { echo "sqlite-windows: $*" >&2; }

# The source version of the SQLite the Linux programs run: the Windows ones get the same.
version=$(dpkg-query -W -f='${source:Version}' libsqlite3-0 2>/dev/null || true)
if [[ -z $version ]]; then
  say "libsqlite3-0 is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi
key=$(sed 's/[^A-Za-z0-9.+-]/_/g' <<<"$version")
made=$cache/sqlite3-$key
if [[ -f $made/done ]]; then
  echo "$made"
  exit 0
fi

for tool in tclsh gcc make dpkg-source; do
  command -v "$tool" >/dev/null || {
    say "$tool is missing (scripts/install-deps.sh --wine installs it)"
    exit 1
  }
done

mkdir -p "$cache"
# Another build making it at the same time is waited for.
exec {lock}>"$cache/lock"
flock "$lock"
if [[ -f $made/done ]]; then
  echo "$made"
  exit 0
fi
started=$(date +%s)
work=$(mktemp -d "$cache/build-XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

# Every Debian archive and suite apt installs from here, as source lines.
apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' \
  'Created-By: Packages' 'Origin: Debian' | awk '{ print "deb-src " $0 }' | sort -u \
  >"$work/sources.list"
if [[ ! -s $work/sources.list ]]; then
  say "apt has no Debian archive configured here"
  exit 1
fi
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
# The system's settings stay (a proxy, how dates are checked); the places are ours. Downloads
# stay with the user running this: apt's own download user could not write under a home
# directory, and the files are checked against the signed index either way.
cat >"$work/apt.conf" <<EOF
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/sources.list.d";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "$(id -un)";
EOF
apt_private=(apt-get -c "$work/apt.conf" -q)
if ! "${apt_private[@]}" update >"$work/update.log" 2>&1; then
  cat "$work/update.log" >&2
  say "apt could not read the source indexes"
  exit 1
fi
if ! (cd "$work/src" && "${apt_private[@]}" source "sqlite3=$version") >"$work/source.log" 2>&1; then
  cat "$work/source.log" >&2
  say "apt could not fetch the source package sqlite3 $version"
  exit 1
fi
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
if [[ -z $tree || ! -f $tree/debian/patches/series ]]; then
  say "the source package unpacked without its Debian patches"
  exit 1
fi

# The amalgamation, made by SQLite's own build from the patched tree; the native compiler
# only builds the generators it runs.
mkdir "$work/bld"
if ! (cd "$work/bld" && nice "$tree/configure" --disable-tcl --disable-readline \
  --disable-editline >"$work/configure.log" 2>&1 &&
  nice make -j"$(nproc)" sqlite3.c >"$work/make.log" 2>&1); then
  tail -n 30 "$work/configure.log" "$work/make.log" >&2
  say "make sqlite3.c failed"
  exit 1
fi

mkdir "$work/out"
cp "$work/bld/sqlite3.c" "$work/bld/sqlite3.h" "$work/out/"
cp "$tree/debian/copyright" "$work/out/copyright"
{
  echo "source package: sqlite3 $version (apt-get source, Debian's patches applied)"
  echo "upstream: $(cat "$tree/VERSION")"
  echo "patches:"
  sed -e '/^#/d' -e '/^$/d' -e 's/^/  /' "$tree/debian/patches/series"
} >"$work/out/source.txt"
touch "$work/out/done"
rm -rf --one-file-system "$made"
mv "$work/out" "$made"
# Other versions' amalgamations go.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' ! -path "$made" \
  -exec rm -rf --one-file-system {} +
say "sqlite3 $version made in $(($(date +%s) - started)) s: $made"
echo "$made"
