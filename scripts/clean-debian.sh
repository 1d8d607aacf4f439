# shellcheck shell=bash
# A clean Debian 12 system in a folder, for installing our packages where no font or library
# of the build machine can help them. Sourced by scripts/test-packages.sh; needs root and
# debootstrap (scripts/install-deps.sh --package).
#
#   clean_debian_restore ROOT   a fresh copy of a minimal bookworm (debootstrap's minbase,
#                               with apt's lists of this machine's Debian sources) in ROOT
#   clean_debian_mount ROOT     /proc, /sys, /dev/pts and the host's X sockets (read-only)
#   in_root ROOT CMD...         runs CMD in ROOT with a plain environment; extra variables
#                               go first as NAME=VALUE words: in_root ROOT DISPLAY=:5 CMD
#   clean_debian_remove ROOT    ends what still runs in ROOT, unmounts and removes it; keeps
#                               it (and says so) when something there cannot be unmounted
#
# debootstrap takes about three minutes, so its result is kept as a tarball in
# GASMETER_CLEAN_DEBIAN_CACHE (default /var/cache/gasmeter/clean-debian), one per mirror
# and month; every run unpacks a fresh copy of it. GASMETER_CLEAN_DEBIAN_REFRESH=1 makes it
# anew.

clean_debian_cache=${GASMETER_CLEAN_DEBIAN_CACHE:-/var/cache/gasmeter/clean-debian}
clean_debian_suite=bookworm
# The mounts made under each root, in the order they were made.
declare -A clean_debian_mounts=()

# The "deb" lines of this machine's apt sources for bookworm and its updates and security
# suites: the copy reads the same mirror as the machine the packages were built on.
clean_debian_sources() {
  apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 'Created-By: Packages' |
    awk -v suite="$clean_debian_suite" \
      '$2 == suite || $2 == suite "-updates" || $2 == suite "-security" { print "deb " $0 }' |
    sort -u
}

# The mirror debootstrap fetches from: the one apt uses here for bookworm itself.
clean_debian_mirror() {
  clean_debian_sources | awk -v suite="$clean_debian_suite" '$3 == suite { print $2; exit }'
}

clean_debian_tarball() {
  local mirror key
  mirror=$(clean_debian_mirror)
  [[ -n $mirror ]] || return 1
  key=$(sed -e 's|^[a-z]*://||' -e 's|/*$||' -e 's|[^A-Za-z0-9.-]|_|g' <<<"$mirror")
  echo "$clean_debian_cache/$clean_debian_suite-minbase-$key-$(date -u +%Y-%m).tar"
}

# Makes the tarball when it is missing. Another run making it at the same time is waited for.
clean_debian_make_tarball() {
  local tarball=$1 mirror build lock
  mirror=$(clean_debian_mirror)
  mkdir -p "$clean_debian_cache"
  exec {lock}>"$clean_debian_cache/lock"
  flock "$lock"
  if [[ -f $tarball && ${GASMETER_CLEAN_DEBIAN_REFRESH:-0} != 1 ]]; then
    exec {lock}>&-
    return 0
  fi
  echo "debootstrap --variant=minbase $clean_debian_suite from $mirror (kept in $tarball)"
  build=$(mktemp -d "$clean_debian_cache/build-XXXXXX")
  if ! debootstrap --variant=minbase "$clean_debian_suite" "$build/root" "$mirror" \
    >"$build/debootstrap.log" 2>&1; then
    tail -n 20 "$build/debootstrap.log" >&2
    rm -rf --one-file-system "$build"
    exec {lock}>&-
    return 1
  fi
  clean_debian_sources >"$build/root/etc/apt/sources.list"
  cp /etc/resolv.conf "$build/root/etc/resolv.conf"
  # The lists go into the tarball, so that a run's update fetches only what changed.
  if ! chroot "$build/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    apt-get update -qq >"$build/update.log" 2>&1; then
    cat "$build/update.log" >&2
    rm -rf --one-file-system "$build"
    exec {lock}>&-
    return 1
  fi
  chroot "$build/root" apt-get clean
  : >"$build/root/etc/resolv.conf"
  tar -C "$build/root" --numeric-owner -cf "$tarball.part" . &&
    mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$build"
  # Earlier months' and mirrors' copies go.
  find "$clean_debian_cache" -maxdepth 1 -name "$clean_debian_suite-minbase-*.tar" \
    ! -path "$tarball" -delete
  exec {lock}>&-
}

clean_debian_restore() {
  local root=$1 tarball
  tarball=$(clean_debian_tarball) || {
    echo "clean-debian: apt has no $clean_debian_suite source here" >&2
    return 1
  }
  if [[ ! -f $tarball || ${GASMETER_CLEAN_DEBIAN_REFRESH:-0} == 1 ]]; then
    clean_debian_make_tarball "$tarball" || return 1
  fi
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xf "$tarball"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

clean_debian_mount() {
  local root=$1
  clean_debian_mounts[$root]=""
  mount -t proc proc "$root/proc" || return 1
  clean_debian_mounts[$root]+=" $root/proc"
  mount -t sysfs sysfs "$root/sys" || return 1
  clean_debian_mounts[$root]+=" $root/sys"
  # The machine's own pty instance, so that a pty has one name inside and out.
  mount --bind /dev/pts "$root/dev/pts" || return 1
  clean_debian_mounts[$root]+=" $root/dev/pts"
  # Read-only: nothing done in the copy can touch other programs' X sockets.
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" || return 1
  clean_debian_mounts[$root]+=" $root/tmp/.X11-unix"
  mount -o remount,bind,ro "$root/tmp/.X11-unix" || return 1
}

in_root() {
  local root=$1
  shift
  local vars=()
  while (($# > 0)) && [[ $1 == *=* && $1 != /* ]]; do
    vars+=("$1")
    shift
  done
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "${vars[@]}" "$@"
}

# Mount points at or under ROOT, deepest first.
clean_debian_mounted() {
  local root=$1
  awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo |
    sort -r
}

clean_debian_remove() {
  local root=$1 pid link left
  [[ -d $root ]] || return 0
  # Our own processes still running in the copy (the meter, the window) hold its mounts.
  for link in /proc/[0-9]*/root; do
    if [[ $(readlink "$link" 2>/dev/null) == "$root" ]]; then
      pid=${link#/proc/}
      pid=${pid%/root}
      kill "$pid" 2>/dev/null || true
    fi
  done
  for _ in $(seq 50); do
    local running=0
    for link in /proc/[0-9]*/root; do
      [[ $(readlink "$link" 2>/dev/null) == "$root" ]] && running=1
    done
    ((running)) || break
    sleep 0.1
  done
  local mounts
  read -r -a mounts <<<"${clean_debian_mounts[$root]:-}"
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  while read -r left; do
    [[ -n $left ]] && { umount "$left" 2>/dev/null || umount -l "$left" 2>/dev/null || true; }
  done < <(clean_debian_mounted "$root")
  left=$(clean_debian_mounted "$root")
  if [[ -n $left ]]; then
    echo "clean-debian: still mounted, $root kept: $left" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}
