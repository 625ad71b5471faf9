#!/bin/sh
# The guest's first and only process: loads the CD-ROM drivers, checks the
# injected errors with busybox dd, runs our test program and GNU ddrescue
# over /dev/sr0, prints what they found between markers the host parses, and
# powers off. Every line the host reads starts with VM-.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp

param() { sed -n "s/.*telvorn\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
uptime_cs() { sed 's/^\([0-9]*\)\.\([0-9]*\).*/\1\2/' /proc/uptime; }
seconds_since() { t=$(( $(uptime_cs) - $1 )); printf '%d.%02d' $((t / 100)) $((t % 100)); }

kind=$(param kind)
bad=$(param bad)
# The disc's node: the optical drive, or a virtio-blk disk (kind blk).
dev=/dev/sr0
[ "$kind" = blk ] && dev=/dev/vda
echo "VM-KERNEL $(uname -r) drive=$kind"

for m in $(cat /lib/modules/order); do
  [ $m = scsi_debug ] && continue
  insmod /lib/modules/$m.ko || echo "VM-CHECK FAIL insmod $m"
done
# No QEMU drive here: the kernel's SCSI target in RAM, as a CD-ROM (type 5)
# of 2048-byte sectors, medium errors on (opts bit 2) but placed past any
# disc until the guest program moves them.
if [ "$kind" = scsi_debug ]; then
  insmod /lib/modules/scsi_debug.ko ptype=5 sector_size=2048 dev_size_mb=$(param size_mb) \
    inq_vendor=$(param vendor) inq_product=$(param product) opts=2 \
    medium_error_start=2147483647 medium_error_count=1 || echo "VM-CHECK FAIL insmod scsi_debug"
fi
# The drive appears once the bus has been probed.
i=0
while [ ! -b $dev ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -b $dev ]; then
  echo "VM-CHECK FAIL no $dev"
  dmesg | tail -20
  echo VM-DONE
  poweroff -f
fi
node=${dev#/dev/}
if [ "$kind" = blk ]; then
  echo "VM-DRIVE $dev virtio-blk disk $(( $(cat /sys/block/$node/size) / 4 )) sectors"
else
  echo "VM-DRIVE $dev $(cat /sys/block/$node/device/vendor) $(cat /sys/block/$node/device/model) $(( $(cat /sys/block/$node/size) / 4 )) sectors"
fi

if [ "$kind" = scsi_debug ]; then
  echo "VM-INFO scsi_debug $(cat /sys/module/scsi_debug/version) parameters:" \
    "$(cd /sys/module/scsi_debug/parameters && ls -l medium_error_start medium_error_count opts | awk '{print $1, $NF}' | tr '\n' ' ')"
  t0=$(uptime_cs)
  telvorn_vm_guest --mode scsi_debug --device /dev/sr0 --image /disc.iso --once "$(param once)" \
    --product "$(param product)"
  echo "VM-GUEST-EXIT $?"
  echo "VM-TIME guest-program $(seconds_since $t0)"
  dmesg | grep -i -E "scsi_debug|sr0|sr 0" | tail -5 | sed 's/^/VM-DMESG /'
  echo VM-DONE
  poweroff -f
fi

# Cli mode: the command-line program's scan, stopped by SIGINT in a block
# that never reads, and ended by the disc taken out and by another disc put
# in by the host's monitor; then the history folder, and a whole scan.
if [ "$(param mode)" = cli ]; then
  export HOME=/tmp XDG_DATA_HOME=/tmp/data XDG_CONFIG_HOME=/tmp/config
  mkdir -p /tmp/data /tmp/config
  show() {
    echo "VM-CLI $1 exit $rc after $2 s"
    sed "s/^/VM-CLI-ERR $1 /" /tmp/$1.err
    grep -E "^(Scanned|Bad sectors|Verdict|History) " /tmp/$1.out | sed "s/^/VM-CLI-OUT $1 /"
    grep -v '^#' /tmp/$1.map 2>/dev/null | sed "s/^/VM-CLI-MAP $1 /"
  }
  records() { echo "VM-CLI-HISTORY $1 $(find /tmp/data -name '*.json' | wc -l) records"; }
  # A disc the drive reads again after the monitor put it in.
  wait_disc() {
    i=0
    while ! dd if=/dev/sr0 of=/dev/null bs=2048 count=1 skip=16 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  }
  # Reaction 16 in the block of sectors that never read: SIGINT 3 s in.
  telvorn scan /dev/sr0 --reaction 16 --mapfile /tmp/int.map >/tmp/int.out 2>/tmp/int.err &
  pid=$!
  sleep 3
  t1=$(uptime_cs)
  kill -INT $pid
  wait $pid
  rc=$?
  show int "$(seconds_since $t1)"
  # The same disc without injected errors, taken out 2 s into the scan.
  echo VM-INSERT-NOW
  sleep 1
  wait_disc
  t1=$(uptime_cs)
  telvorn scan /dev/sr0 --mapfile /tmp/eject.map >/tmp/eject.out 2>/tmp/eject.err &
  pid=$!
  sleep 2
  echo VM-EJECT-NOW
  wait $pid
  rc=$?
  show eject "$(seconds_since $t1)"
  # Put in again, and changed for the second disc 2 s into the scan.
  echo VM-INSERT-NOW
  sleep 1
  wait_disc
  t1=$(uptime_cs)
  telvorn scan /dev/sr0 --mapfile /tmp/swap.map >/tmp/swap.out 2>/tmp/swap.err &
  pid=$!
  sleep 2
  echo VM-CHANGE-NOW
  wait $pid
  rc=$?
  show swap "$(seconds_since $t1)"
  records before-whole
  # The second disc scanned whole: the one record.
  sleep 1
  wait_disc
  t1=$(uptime_cs)
  telvorn scan /dev/sr0 --mapfile /tmp/whole.map >/tmp/whole.out 2>/tmp/whole.err
  rc=$?
  show whole "$(seconds_since $t1)"
  records after-whole
  echo "VM-GUEST PASS"
  echo VM-DONE
  poweroff -f
fi

# Watch mode: the program's station over /dev/sr0, three discs put in by
# the host's monitor, each after the station's line of the one before (it
# ejects each); then Ctrl-C, the reports and the catalog.
if [ "$(param mode)" = watch ]; then
  export HOME=/tmp XDG_DATA_HOME=/tmp/data XDG_CONFIG_HOME=/tmp/config
  mkdir -p /tmp/data /tmp/config /tmp/reports
  : >/tmp/watch.out
  telvorn watch /dev/sr0 --reports /tmp/reports >/tmp/watch.out 2>/tmp/watch.err &
  pid=$!
  for n in 1 2 3; do
    i=0
    while [ "$(wc -l </tmp/watch.out)" -lt $n ] && [ $i -lt 900 ]; do sleep 0.1; i=$((i + 1)); done
    [ $n -lt 3 ] && echo "VM-CHANGE-NOW $((n + 1))"
  done
  sleep 1
  kill -INT $pid
  wait $pid
  echo "VM-WATCH exit $?"
  sed "s/^/VM-WATCH-OUT /" /tmp/watch.out
  sed "s/^/VM-WATCH-ERR /" /tmp/watch.err
  echo "VM-WATCH-REPORTS $(ls /tmp/reports | grep -c '\.json$') json $(ls /tmp/reports | grep -c '\.map$') map"
  telvorn catalog list --json >/tmp/list.json 2>/tmp/list.err
  echo "VM-WATCH-CATALOG $(grep -o '"label":"[^"]*"' /tmp/list.json | tr '\n' ' ')"
  echo "VM-GUEST PASS"
  echo VM-DONE
  poweroff -f
fi

# Station mode: three discs, each waited for, read, ejected; the host puts
# the next one in when the guest asks.
if [ "$(param mode)" = station ]; then
  telvorn_vm_guest --mode station --device /dev/sr0 --image /disc.iso
  echo "VM-GUEST-EXIT $?"
  echo VM-DONE
  poweroff -f
fi

# Media mode: sectors that fail once, clean reads, the disc ejected and
# changed by the host's monitor when the guest asks for it.
if [ "$(param mode)" = media ]; then
  t0=$(uptime_cs)
  telvorn_vm_guest --mode media --device /dev/sr0 --image /disc.iso --image2 /disc2.iso --tree /tree.txt --once "$(param once)"
  echo "VM-GUEST-EXIT $?"
  echo "VM-TIME guest-program $(seconds_since $t0)"
  echo VM-DONE
  poweroff -f
fi

# blkdebug at work, seen with plain busybox dd: the first injected sector
# fails, sector 10 reads. (These are buffered reads, a 4 KiB page at a time,
# so the other sector of a broken page fails too.)
first=${bad%%,*}
for s in 10 $((first - 1)) $first $((first + 1)); do
  if dd if=$dev of=/dev/null bs=2048 skip=$s count=1 2>/dev/null; then r=ok; else r=fail; fi
  echo "VM-DD $s $r"
done
# The page cache must not answer our reads from here on.
echo 3 > /proc/sys/vm/drop_caches

t0=$(uptime_cs)
mode=drive
[ "$kind" = blk ] && mode=blk
telvorn_vm_guest --mode $mode --device $dev --image /disc.iso --tree /tree.txt --bad "$bad" \
  --block "$(param block)" --vendor "$(param vendor)" --product "$(param product | tr _ ' ')"
echo "VM-GUEST-EXIT $?"
echo "VM-TIME guest-program $(seconds_since $t0)"

# GNU ddrescue over the same drive, 2048-byte sectors, direct reads (-d):
# through the page cache it would read, and fail, whole 4 KiB pages.
echo "VM-DDRESCUE $(ddrescue --version | head -1)"
t0=$(uptime_cs)
ddrescue -d -b2048 -q $dev /tmp/rescued.img /tmp/ddrescue.map
echo "VM-DDRESCUE-EXIT $?"
echo "VM-TIME ddrescue $(seconds_since $t0)"
echo VM-BEGIN-MAPFILE
cat /tmp/ddrescue.map
echo VM-END-MAPFILE
# What ddrescue rescued is the image with the bad sectors left as zeros.
cp /disc.iso /tmp/expected.img
for s in $(echo "$bad" | tr , ' '); do
  dd if=/dev/zero of=/tmp/expected.img bs=2048 seek=$s count=1 conv=notrunc 2>/dev/null
done
if cmp -s /tmp/expected.img /tmp/rescued.img; then
  echo "VM-CHECK ok ddrescue's rescued data equal the image outside the injected sectors"
else
  echo "VM-CHECK FAIL ddrescue's rescued data differ from the image"
fi

echo VM-DONE
poweroff -f
