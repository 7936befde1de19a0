# shellcheck shell=bash disable=SC2154  # dir, self, part_log, wait_for, fail: desktop-session's
# Wayland desktops for scripts/desktop-session (sourced by it): GNOME 48 or
# KDE Plasma 6.3 run headless inside a Debian 13 root (scripts/wayland-root)
# unpacked into DIR/root. The session's HOME, runtime folder, logs and
# artifacts are host folders bind-mounted at the same path inside the root,
# so a program built on the host joins the desktop with the same variables:
# its Wayland socket, session bus, Xwayland display and AT-SPI bus.
#
# The sound server, keyring and notification server stay host programs, as
# in the X11 session: they only need the bus and runtime folder.

readonly wayland_path=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
# App ids the session grants remote keyboard access to without a dialog, with
# the restore token each one passes: the app, and the tests' keyboard helper.
readonly wayland_app_id=app.quillet.Quillet
readonly wayland_app_token=5a0b3c1e-7d2f-4e8a-9b61-0c3d2e1f4a01
readonly wayland_keys_app_id=app.quillet.TestKeyboard
readonly wayland_keys_token=5a0b3c1e-7d2f-4e8a-9b61-0c3d2e1f4a02
# The shortcuts GNOME's global-shortcuts settings accept for the app without
# a dialog (id=trigger;...): dictation and editor, as on X11, and the two the
# app asks for with no key (toggle and live mode). GNOME asks again, with a
# dialog, for any id it does not know yet.
readonly wayland_default_shortcuts='dictate=<Control><Alt>r;editor=<Control><Alt>e;toggle=;live='

# in_root CMD...: runs CMD inside the root with the session's variables only.
in_root() {
  local name vars=()
  for name in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
    XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY PULSE_SERVER \
    QUILLET_SESSION_DIR QUILLET_ARTIFACTS; do
    [ -n "${!name:-}" ] && vars+=("$name=${!name}")
  done
  chroot "$wayland_root" /usr/bin/env -i PATH="$wayland_path" LANG=C.UTF-8 "${vars[@]}" "$@"
}

# Mounts below the root, deepest first when unmounting.
root_mounts() {
  awk -v r="$1/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r | uniq
}

bind_same_path() {
  local path=$1
  mkdir -p "$wayland_root$path" || fail root "cannot create $path in the root"
  mount --bind "$path" "$wayland_root$path" || fail root "cannot bind-mount $path into the root"
  [ "${2:-}" = ro ] && { mount -o remount,bind,ro "$wayland_root$path" || fail root "cannot make $path read-only"; }
  return 0
}

prepare_root() {
  local here
  here=$(cd "$(dirname "$self")/.." && pwd -P)
  wayland_root=$dir/root
  stop_root "$wayland_root" || fail root "a root left by an earlier session is still in use"
  # In memory: unpacked faster, and gone with one unmount (about 1.4 GB).
  mkdir -p "$wayland_root"
  mount -t tmpfs -o size=4g,mode=0755 quillet-desktop-root "$wayland_root" ||
    fail root "cannot mount a tmpfs on $wayland_root"
  "$(dirname "$self")/wayland-root" unpack "$wayland_root" >"$dir/logs/root.log" 2>&1 ||
    fail root "$(tail -n 3 "$dir/logs/root.log")"
  mount -t proc proc "$wayland_root/proc" || fail root "cannot mount /proc in the root"
  mount --bind /sys "$wayland_root/sys" || fail root "cannot mount /sys in the root"
  { mount --rbind /dev "$wayland_root/dev" && mount --make-rslave "$wayland_root/dev"; } ||
    fail root "cannot mount /dev in the root"
  # Xwayland fails, and mutter with it, without a world-writable socket folder.
  mkdir -p "$wayland_root/tmp/.X11-unix" "$wayland_root/run/dbus"
  chmod 1777 "$wayland_root/tmp" "$wayland_root/tmp/.X11-unix"
  bind_same_path "$dir/home"
  bind_same_path "$dir/logs"
  bind_same_path "$dir/artifacts"
  bind_same_path "$(readlink -f "$XDG_RUNTIME_DIR")"
  # The test helpers run inside the root.
  bind_same_path "$here/tests/desktop" ro
}

# Kills every process whose root is the session's root, then unmounts
# everything below it deepest first, then its tmpfs, and removes the folder. Refuses to remove the
# folder while anything is still mounted there.
stop_root() {
  local root=$1 p pids=() m
  [ -d "$root" ] || return 0
  root=$(cd "$root" && pwd -P)
  # One find over /proc: a readlink per process takes seconds on a busy machine.
  while read -r p; do
    p=${p#/proc/}
    pids+=("${p%/root}")
  done < <(find /proc -mindepth 2 -maxdepth 2 -name root -lname "$root" 2>/dev/null)
  terminate "${pids[@]}"
  while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || log "cannot unmount $m"
  done < <(root_mounts "$root")
  if [ -n "$(root_mounts "$root")" ]; then
    log "still mounted below $root: $(root_mounts "$root" | tr '\n' ' '); leaving it"
    return 1
  fi
  if mountpoint -q "$root"; then
    umount "$root" || { log "cannot unmount the root's tmpfs $root"; return 1; }
  fi
  rm -rf --one-file-system -- "$root"
}

wayland_socket_ready() { [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; }

# The Xwayland display the compositor opened, from its socket in the root.
xwayland_display() {
  local s
  for s in "$wayland_root"/tmp/.X11-unix/X*; do
    [ -S "$s" ] && { echo ":${s##*/X}"; return 0; }
  done
  return 1
}

xwayland_auth() {
  local f
  for f in "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*; do
    [ -s "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

gdbus_call() { timeout 10 gdbus call --session "$@"; }

portal_has() {
  gdbus_call -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get "$1" version
}

shell_started() { grep -q 'GNOME Shell started' "${part_log[compositor]}"; }

overview_closed() {
  gdbus_call -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Set \
    org.gnome.Shell OverviewActive '<false>' &&
    gdbus_call -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Get \
      org.gnome.Shell OverviewActive | grep -q false
}

install_desktop_files() {
  local here apps=$XDG_DATA_HOME/applications
  here=$(cd "$(dirname "$self")/.." && pwd -P)
  mkdir -p "$apps"
  # Portals take a host app's id only with a matching .desktop file, and GLib
  # takes that only when its program exists: in the root, the app is not
  # installed (tests start the host build), so it names one that is.
  sed 's|^Exec=.*|Exec=/bin/true|; s|^TryExec=.*||' "$here/data/$wayland_app_id.desktop" \
    >"$apps/$wayland_app_id.desktop" || fail grants "no data/$wayland_app_id.desktop"
  printf '[Desktop Entry]\nType=Application\nName=Quillet test keyboard\nExec=/bin/true\nNoDisplay=true\n' \
    >"$apps/$wayland_keys_app_id.desktop"
}

# GNOME: the shortcuts the app asks for are accepted without the dialog, and
# the remote keyboard is granted through a permission-store row whose id is
# the restore token (keyboard only, kept: persist mode 2).
grant_gnome() {
  local spec entries="" id trigger app token
  spec=${QUILLET_WAYLAND_SHORTCUTS:-$wayland_default_shortcuts}
  IFS=';' read -ra pairs <<<"$spec"
  for pair in "${pairs[@]}"; do
    id=${pair%%=*}
    trigger=${pair#*=}
    if [ -n "$trigger" ]; then trigger="['$trigger']"; else trigger='@as []'; fi
    entries+="${entries:+, }('$id', {'shortcuts': <$trigger>, 'description': <'$id'>})"
  done
  in_root gsettings set org.gnome.settings-daemon.global-shortcuts applications "['$wayland_app_id']" \
    >>"${part_log[grants]}" 2>&1 || fail grants "gsettings global-shortcuts applications"
  in_root gsettings set \
    "org.gnome.settings-daemon.global-shortcuts.application:/org/gnome/settings-daemon/global-shortcuts/$wayland_app_id/" \
    shortcuts "[$entries]" >>"${part_log[grants]}" 2>&1 || fail grants "gsettings global-shortcuts shortcuts"
  for app in "$wayland_app_id=$wayland_app_token" "$wayland_keys_app_id=$wayland_keys_token"; do
    token=${app#*=}
    app=${app%%=*}
    gdbus_call -d org.freedesktop.impl.portal.PermissionStore -o /org/freedesktop/impl/portal/PermissionStore \
      -m org.freedesktop.impl.portal.PermissionStore.Set remote-desktop true "$token" "{'$app': ['yes']}" \
      "<('GNOME', uint32 1, <(int64 0, int64 0, uint32 1, true, @a(uuv) [])>)>" >>"${part_log[grants]}" 2>&1 ||
      fail grants "permission store row for $app"
  done
}

# KDE: the consent dialog cannot load headless; the permission store says yes.
grant_kde() {
  local app
  for app in "$wayland_app_id" "$wayland_keys_app_id" ""; do
    gdbus_call -d org.freedesktop.impl.portal.PermissionStore -o /org/freedesktop/impl/portal/PermissionStore \
      -m org.freedesktop.impl.portal.PermissionStore.SetPermission kde-authorized true remote-desktop \
      "$app" "['yes']" >>"${part_log[grants]}" 2>&1 || fail grants "kde-authorized row for '$app'"
  done
}

# Starts the desktop, its bus and portals in the root; exports what the
# session's env file holds about it.
start_wayland_desktop() {
  local desktop=$1 pid
  part_log+=([root]=$dir/logs/root.log [compositor]=$dir/logs/compositor.log
    [portals]=$dir/logs/portals.log [pipewire]=$dir/logs/pipewire.log [grants]=$dir/logs/grants.log
    [system-bus]=$dir/logs/system-bus.log)
  export XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0
  unset GDK_BACKEND
  case $desktop in
    gnome) export XDG_CURRENT_DESKTOP=GNOME ;;
    kde) export XDG_CURRENT_DESKTOP=KDE ;;
  esac
  prepare_root
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal"
  printf '[preferred]\ndefault=%s;gtk;\n' "$desktop" >"$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf"
  install_desktop_files

  # gnome-shell dies without a system bus.
  if [ "$desktop" = gnome ]; then
    in_root dbus-daemon --system --fork --print-pid=1 >"$dir/logs/system-bus-pid" 2>"${part_log[system-bus]}" ||
      fail system-bus "dbus-daemon --system did not start"
    read -r pid <"$dir/logs/system-bus-pid" || fail system-bus "dbus-daemon --system printed no PID"
    record system-dbus-daemon "$pid"
  fi

  in_root dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --fork \
    --print-address=3 --print-pid=4 3>"$dir/logs/bus-address" 4>"$dir/logs/bus-pid" \
    </dev/null >"${part_log[bus]}" 2>&1 || fail bus "dbus-daemon did not start"
  read -r pid <"$dir/logs/bus-pid" || fail bus "dbus-daemon printed no PID"
  record dbus-daemon "$pid"
  read -r DBUS_SESSION_BUS_ADDRESS <"$dir/logs/bus-address" || fail bus "dbus-daemon printed no address"
  export DBUS_SESSION_BUS_ADDRESS
  wait_for bus 10 "$pid" gdbus_call -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetId
  in_root dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
    XDG_CACHE_HOME XDG_RUNTIME_DIR XDG_SESSION_TYPE XDG_CURRENT_DESKTOP WAYLAND_DISPLAY \
    PULSE_SERVER QUILLET_SESSION_DIR >>"${part_log[bus]}" 2>&1 ||
    fail bus "dbus-update-activation-environment failed"

  if [ "$desktop" = gnome ]; then
    in_root gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display "$WAYLAND_DISPLAY" \
      </dev/null >"${part_log[compositor]}" 2>&1 &
    pid=$!
    record gnome-shell "$pid"
    wait_for compositor 60 "$pid" wayland_socket_ready
    wait_for compositor 60 "$pid" bus_has_owner org.gnome.Shell
    wait_for compositor 60 "$pid" shell_started
    # The shell starts in the overview, where application shortcuts do not fire.
    wait_for compositor 20 "$pid" overview_closed
  else
    # KWin offers the screencast protocol the RemoteDesktop portal needs only
    # with PipeWire running. KDE_FULL_SESSION with KDE_SESSION_VERSION=6
    # crashes kwin at start: neither is set.
    in_root pipewire </dev/null >"${part_log[pipewire]}" 2>&1 &
    pid=$!
    record pipewire "$pid"
    wait_for pipewire 20 "$pid" test -S "$XDG_RUNTIME_DIR/pipewire-0"
    # KWin lets the portal use its restricted protocols only when it finds the
    # portal's .desktop file, which needs an applications menu.
    mkdir -p "$XDG_CONFIG_HOME/menus"
    cat >"$XDG_CONFIG_HOME/menus/applications.menu" <<'EOF'
<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN" "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/><Include><All/></Include></Menu>
EOF
    in_root kwin_wayland --virtual --xwayland --no-lockscreen --socket "$WAYLAND_DISPLAY" \
      --width 1280 --height 800 </dev/null >"${part_log[compositor]}" 2>&1 &
    pid=$!
    record kwin_wayland "$pid"
    wait_for compositor 60 "$pid" wayland_socket_ready
    wait_for compositor 60 "$pid" bus_has_owner org.kde.KWin
    in_root env QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde \
      </dev/null >"$dir/logs/portal-kde.log" 2>&1 &
    record xdg-desktop-portal-kde $!
    wait_for portals 30 $! bus_has_owner org.freedesktop.impl.portal.desktop.kde
  fi
  wait_for compositor 30 "$(awk '$1 == "gnome-shell" || $1 == "kwin_wayland" { print $2 }' "$dir/pids")" \
    xwayland_display
  DISPLAY=$(xwayland_display)
  export DISPLAY
  # Mutter's Xwayland asks for its cookie; kwin's lets every local client in.
  if [ "$desktop" = gnome ]; then
    wait_for compositor 30 "" xwayland_auth
    XAUTHORITY=$(xwayland_auth)
    export XAUTHORITY
  fi
  # Both start Xwayland on the first X11 client: this one, so that the X11
  # side (and the compositor's clipboard bridge) is up before any test uses it.
  wait_for compositor 30 "" xdpyinfo

  in_root /usr/libexec/xdg-desktop-portal </dev/null >"${part_log[portals]}" 2>&1 &
  pid=$!
  record xdg-desktop-portal "$pid"
  wait_for portals 30 "$pid" portal_has org.freedesktop.portal.RemoteDesktop
  wait_for portals 30 "$pid" portal_has org.freedesktop.portal.GlobalShortcuts
  wait_for grants 20 "" bus_has_owner org.freedesktop.impl.portal.PermissionStore
  if [ "$desktop" = gnome ]; then grant_gnome; else grant_kde; fi
  export QUILLET_WAYLAND_ROOT=$wayland_root QUILLET_IN_ROOT=$dir/in-root
  export QUILLET_WAYLAND_DESKTOP=$desktop QUILLET_WAYLAND_APP_TOKEN=$wayland_app_token
  export QUILLET_WAYLAND_KEYS_APP_ID=$wayland_keys_app_id QUILLET_WAYLAND_KEYS_TOKEN=$wayland_keys_token
  write_in_root_script
}

# DIR/in-root CMD...: runs CMD inside the root as a program of the desktop.
write_in_root_script() {
  local name
  {
    printf '#!/bin/sh\n# Runs a command inside this session'"'"'s desktop root, with its variables.\n'
    printf 'exec chroot %q /usr/bin/env -i PATH=%q LANG="${LANG:-C.UTF-8}"' "$wayland_root" "$wayland_path"
    for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS HOME XDG_CONFIG_HOME \
      XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR XDG_SESSION_TYPE \
      XDG_CURRENT_DESKTOP PULSE_SERVER QUILLET_SESSION_DIR QUILLET_ARTIFACTS \
      QUILLET_WAYLAND_KEYS_APP_ID QUILLET_WAYLAND_KEYS_TOKEN; do
      [ -n "${!name:-}" ] && printf ' %q' "$name=${!name}"
    done
    printf ' "$@"\n'
  } >"$dir/in-root"
  chmod +x "$dir/in-root"
}
