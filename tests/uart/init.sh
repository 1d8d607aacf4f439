#!/bin/busybox sh
# /init of the real-UART stage's guest (scripts/test-uart.sh). Runs as the guest's first
# process on a kernel whose 8250 driver serves the serial ports:
#   ttyS0            this console
#   ttyS1 (COM2)     a UART on I/O ports 0x2F8, wired to the host's gasmeter-sim
#   PCI 00:05.0      a UART wired to a gasmeter-sim that never answers (COM3 here)
#   PCI 00:06.0      a UART wired to a gasmeter-sim that sends part of a reply and stops (COM4)
# Every check prints a PASS or FAIL line, measured values FIGURE lines; the last lines are
# "RESULT: P passed, F failed" and "UART STAGE DONE", then the guest powers off. The host
# reads them from the console.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The link keeps a lock file here while it holds a port, as on a Debian system.
mkdir -p /run/lock /tmp/work

passed=0
failed=0
pass() {
  echo "PASS   $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL   $*"
  failed=$((failed + 1))
}
# check WHAT COMMAND...: passes when the command succeeds.
check() {
  what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# Runs uart_probe and counts its PASS and FAIL lines; a probe that ends badly without a FAIL
# line of its own (a crash) fails too.
probe() {
  uart_probe "$@" >/tmp/probe.out 2>&1
  status=$?
  cat /tmp/probe.out
  passed=$((passed + $(grep -c '^PASS' /tmp/probe.out)))
  probe_failed=$(grep -c '^FAIL' /tmp/probe.out)
  failed=$((failed + probe_failed))
  if [ "$status" -ne 0 ] && [ "$probe_failed" -eq 0 ]; then
    fail "uart_probe $* ended with status $status"
  fi
}
finish() {
  echo "RESULT: $passed passed, $failed failed"
  echo "UART STAGE DONE"
  poweroff -f
}
# The tty that the driver made for the PCI device at ADDRESS, as /dev/ttySn.
tty_of_pci() {
  for tty in /sys/class/tty/ttyS*; do
    case $(readlink "$tty/device") in
      */"$1") echo "/dev/${tty##*/}" ;;
    esac
  done
}

echo "FIGURE guest: kernel $(uname -r) ran /init $(cut -d' ' -f1 /proc/uptime) s after its start"
grep -E '^[0-9]+: uart:16550A' /proc/tty/driver/serial | sed 's/^/INFO   driver: /'

cd /tmp/work || {
  fail "no work directory"
  finish
}
silent=$(tty_of_pci 0000:00:05.0)
partial=$(tty_of_pci 0000:00:06.0)
check "ttyS1 is a 16550A on I/O ports 0x2F8" grep -q '^1: uart:16550A port:000002F8' /proc/tty/driver/serial
check "the silent meter's UART is $silent, the partial one's $partial" [ -n "$silent" -a -n "$partial" ]
ln -s "$silent" COM3
ln -s "$partial" COM4
# An ordinary user's open (uart_probe exclusive) must meet TIOCEXCL, not the file's mode.
chmod 0666 /dev/ttyS1

echo "== a read with gasmeter-read through ttyS1"
gasmeter-read --json COM2 >read.json 2>read.err
status=$?
check "gasmeter-read --json COM2 read the meter (exit $status)" [ "$status" -eq 0 ]
if cmp -s read.json /expected.json; then
  pass "its texts are those the host's gasmeter-read showed for the same meter"
else
  fail "its texts differ from those the host's gasmeter-read showed for the same meter:"
  diff /expected.json read.json
  cat read.err
fi

echo "== a serial port node without a UART: no port, for a read and for --list alike"
# The driver makes nodes for the legacy ports whether a UART answers there or not.
noport=""
for tty in /sys/class/tty/ttyS*; do
  if [ "$(cat "$tty/type")" = 0 ]; then
    noport=/dev/${tty##*/}
    break
  fi
done
check "a ttyS node without a UART behind it (type 0): ${noport:-none}" [ -n "$noport" ]
ln -s "$noport" COM6
probe unopened COM6
gasmeter-read COM6 >noport.out 2>noport.err
status=$?
what="gasmeter-read COM6 refuses it (exit $status: $(cat noport.err))"
if [ "$status" -eq 1 ] && [ "$(cat noport.err)" = "Can not access COM6" ]; then
  pass "$what"
else
  fail "$what"
fi
gasmeter-read --list >list.out 2>&1
what="--list says the same: $(grep '^  COM6 ' list.out)"
if grep -q '^  COM6 .*serial port without hardware (no UART)$' list.out; then
  pass "$what"
else
  fail "$what"
fi

echo "== the line as the driver holds it"
probe left /dev/ttyS1
probe line COM2

echo "== exclusive use: a holder of ours, another reader, the holder killed"
uart_probe hold COM2 /tmp/held >/tmp/holder.out 2>&1 &
holder=$!
for _ in $(seq 100); do
  [ -e /tmp/held ] && break
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.1
done
cat /tmp/holder.out
check "the holder holds COM2" [ -e /tmp/held ]
probe exclusive /dev/ttyS1 held
gasmeter-read COM2 >refused.out 2>refused.err
status=$?
what="a second gasmeter-read is refused while it is held (exit $status: $(cat refused.err))"
if [ "$status" -eq 1 ] && grep -q COM2 refused.err; then pass "$what"; else fail "$what"; fi
kill -9 "$holder"
wait "$holder"
status=$?
check "the holder was killed with SIGKILL, no chance to let the port go (status $status)" \
  [ "$status" -eq 137 ]
echo "INFO   left behind by the killed holder in /run/lock: $(ls /run/lock)"
probe exclusive /dev/ttyS1 free
gasmeter-read --json COM2 >again.json 2>again.err
status=$?
what="a new gasmeter-read reads the meter once the holder is gone (exit $status, same texts)"
if [ "$status" -eq 0 ] && cmp -s again.json /expected.json; then pass "$what"; else fail "$what"; fi

echo "== reads timed against the driver's count of received bytes"
probe read COM2 whole
probe read COM3 silent
probe read COM4 partial

grep -E '^[0-9]+: uart:16550A' /proc/tty/driver/serial | sed 's/^/INFO   driver after the last close: /'
finish
