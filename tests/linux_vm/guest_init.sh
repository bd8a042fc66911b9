#!/bin/busybox sh
# /init of the test's virtual machine: one boot of a machine whose collection
# lies in /prompts on the disk /dev/vda. The kernel's command line says which
# filesystem that is, the machine's host name and id, and where glent is to
# be cut (glent.cut=CALL,N,before|after). What the boot found and did goes,
# as one tar archive, onto the raw disk /dev/vdb for the test to read.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "glent-vm: $* (at $(cut -d" " -f1 /proc/uptime) s)" > /dev/console; }
# A boot that cannot do its part says why and ends; the test finds no
# report and shows this log.
give_up() {
    say "$*"
    poweroff -f
}

fs= host= machine= cut=
for word in $(cat /proc/cmdline); do
    case "$word" in
    glent.fs=*) fs=${word#glent.fs=} ;;
    glent.host=*) host=${word#glent.host=} ;;
    glent.machine=*) machine=${word#glent.machine=} ;;
    glent.cut=*) cut=${word#glent.cut=} ;;
    esac
done

# The same machine on every boot, as an installation is: only the boot id is new.
hostname "$host"
echo "$machine" > /etc/machine-id

for module in $(cat /lib/modules/glent/disk /lib/modules/glent/"$fs"); do
    insmod /lib/modules/glent/"$module".ko || give_up "insmod $module failed"
done
# The disks appear a moment after their driver is loaded.
waited=0
while [ ! -b /dev/vda ] || [ ! -b /dev/vdb ]; do
    [ $waited -lt 3000 ] || give_up "no /dev/vda and /dev/vdb after 30 s"
    usleep 10000
    waited=$((waited + 1))
done

mkdir -p /mnt /report
mount -t "$fs" /dev/vda /mnt || give_up "mount -t $fs /dev/vda failed"
cd /mnt/prompts || give_up "no /prompts on the disk"
# What the boot finds, before glent changes it: the names alone, since a
# look at each entry of a FAT directory reads the directory again.
printf '%s\n' .* * > /report/found
[ -e GLENT.LCK ] && cp GLENT.LCK /report/lock-found

if [ -n "$cut" ]; then
    IFS=, read -r call nth side <<EOF
$cut
EOF
    export LD_PRELOAD=/lib/glent-cut.so GLENT_CUT_CALL="$call" GLENT_CUT_AT="$nth"
    [ "$side" = after ] && export GLENT_CUT_AFTER=1
fi
say "glent starts"
/bin/glent > /report/screen 2> /report/errors
echo $? > /report/exit
unset LD_PRELOAD
say "glent ended with exit code $(cat /report/exit)"
cat /report/screen > /dev/console

cd /mnt
tar -c -f /dev/vdb /report prompts
sync
say "report written"
cd /
umount /mnt && say "unmounted"
poweroff -f
