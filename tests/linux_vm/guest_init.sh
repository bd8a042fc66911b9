#!/bin/busybox sh
# /init of the test's virtual machine: one boot of a machine whose collection
# lies in /prompts on the disk /dev/vda, or at the root of a share of the
# host's (SMB or NFS, through the guest's network link). The kernel's
# command line says which filesystem or share that is, the machine's host
# name and id, where glent is to be cut (glent.cut=CALL,N,before|after) or
# killed (glent.kill=...), when it is to start (glent.start=SECONDS since
# 1970, by this machine's clock, which is the host's) and how many times it
# runs (glent.runs); with glent.waits=1 it waits before glent starts until
# it is told the cut on its second serial port. What the boot found and
# did goes, as one tar archive, onto the raw report disk for the test to
# read: /dev/vdb beside a collection's disk, /dev/vda on a share. With
# glent.trace=1 the first run's calls are logged (cut_shim.cpp); with
# glent.before=1 the collection's files go into the report as the boot
# found them. A filling boot (glent.fill=1) instead unpacks the tar
# archive in the report's slot onto the disk, for a filesystem this
# machine's kernel cannot write.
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

fs= host= machine= cut= kill= start= runs=1 program=glent user= password= trace= before= fill= waits=
for word in $(cat /proc/cmdline); do
    case "$word" in
    glent.fs=*) fs=${word#glent.fs=} ;;
    glent.host=*) host=${word#glent.host=} ;;
    glent.machine=*) machine=${word#glent.machine=} ;;
    glent.cut=*) cut=${word#glent.cut=} ;;
    glent.kill=*) kill=${word#glent.kill=} ;;
    glent.start=*) start=${word#glent.start=} ;;
    glent.runs=*) runs=${word#glent.runs=} ;;
    glent.program=*) program=${word#glent.program=} ;;
    glent.user=*) user=${word#glent.user=} ;;
    glent.password=*) password=${word#glent.password=} ;;
    glent.trace=*) trace=${word#glent.trace=} ;;
    glent.before=*) before=${word#glent.before=} ;;
    glent.fill=*) fill=${word#glent.fill=} ;;
    glent.waits=*) waits=${word#glent.waits=} ;;
    esac
done
case "$fs" in
cifs | nfs) share=yes report=/dev/vda ;;
*) share= report=/dev/vdb ;;
esac
group=$fs
[ "$fs" = vfat_automounted ] && group=vfat

# The collection's disk as each system mounts it: vfat as fstab gives it,
# or as udisks2 does for a user; NTFS by ntfs-3g, which an automounter
# runs, repaired by ntfsfix only where ntfs-3g refuses the volume.
mount_disk() {
    case "$fs" in
    vfat_automounted) mount -t vfat -o shortname=mixed,utf8=1,showexec,flush /dev/vda /mnt ;;
    ntfs)
        ln -sf /proc/mounts /etc/mtab
        ntfs-3g -o windows_names /dev/vda /mnt > /tmp/ntfs-3g.log 2>&1 && return
        cat /tmp/ntfs-3g.log > /dev/console
        say "ntfs-3g refused the volume: ntfsfix"
        ntfsfix /dev/vda > /dev/console 2>&1 && ntfs-3g -o windows_names /dev/vda /mnt
        ;;
    *) mount -t "$fs" /dev/vda /mnt ;;
    esac
}
# ntfs-3g writes what it holds when its mount goes, and ends.
unmount_disk() {
    umount /mnt || return 1
    waited=0
    while pidof ntfs-3g > /dev/null && [ $waited -lt 3000 ]; do
        usleep 10000
        waited=$((waited + 1))
    done
    sync
}

# The same machine on every boot, as an installation is: only the boot id is new.
hostname "$host"
echo "$machine" > /etc/machine-id

for module in $(cat /lib/modules/glent/disk /lib/modules/glent/"$group"); do
    insmod /lib/modules/glent/"$module".ko || give_up "insmod $module failed"
done
# The disks appear a moment after their driver is loaded.
waited=0
while [ ! -b /dev/vda ] || [ ! -b "$report" ]; do
    [ $waited -lt 3000 ] || give_up "no /dev/vda and $report after 30 s"
    usleep 10000
    waited=$((waited + 1))
done

mkdir -p /mnt /report
if [ -n "$share" ]; then
    ifconfig lo 127.0.0.1 up
    ifconfig eth0 10.0.2.15 netmask 255.255.255.0 up || give_up "no network card"
    # The server is this machine's, through qemu's forward to 10.0.2.100.
    if [ "$fs" = cifs ]; then
        mount -t cifs -o "vers=3.1.1,username=$user,password=$password,ip=10.0.2.100,port=445" \
            //10.0.2.100/coll /mnt || give_up "mount -t cifs failed"
    else
        mount -t nfs4 -o vers=4.2,addr=10.0.2.100,clientaddr=10.0.2.15,port=2049,proto=tcp \
            10.0.2.100:/coll /mnt || give_up "mount -t nfs4 failed"
    fi
    say "share mounted"
    cd /mnt || give_up "no share at /mnt"
elif [ -n "$fill" ]; then
    mount_disk || give_up "mounting $fs on /dev/vda failed"
    tar -x -f "$report" -C /mnt || give_up "the collection could not be unpacked"
    unmount_disk || give_up "the filled disk could not be unmounted"
    say "filled"
    poweroff -f
else
    mount_disk || give_up "mounting $fs on /dev/vda failed"
    cd /mnt/prompts || give_up "no /prompts on the disk"
fi
# What the boot finds, before glent changes it: the names alone, since a
# look at each entry of a FAT directory reads the directory again. The
# test reads a share's lock itself: opening a file that a dead machine's
# session holds makes the server wait for it first.
printf '%s\n' .* * > /report/found
[ -z "$share" ] && [ -e GLENT.LCK ] && cp GLENT.LCK /report/lock-found
[ -n "$before" ] && cp -a /mnt/prompts /report/before

# A machine that the test keeps here, and resumes as often as it likes,
# each time told on the second serial port where glent is to be cut.
if [ -n "$waits" ]; then
    stty -F /dev/ttyS1 -echo 2> /dev/null
    say "waiting to be told the cut"
    # The first byte after a resume may be lost: the line comes after an empty one.
    cut=
    while [ -z "$cut" ]; do
        read -r cut < /dev/ttyS1 || give_up "nothing was told on /dev/ttyS1"
    done
    [ "$cut" = - ] && cut=
    say "told the cut $cut"
fi
if [ -n "$start" ]; then
    while [ "$(date +%s)" -lt "$start" ]; do usleep 5000; done
fi
run=1
while [ $run -le "$runs" ]; do
    # The first run's files keep their plain names; later runs' are numbered.
    suffix=
    [ $run -gt 1 ] && suffix=-$run
    if [ $run = 1 ] && [ -n "$cut$kill" ]; then
        IFS=, read -r call nth side <<EOF
$cut$kill
EOF
        export LD_PRELOAD=/lib/glent-cut.so GLENT_CUT_CALL="$call" GLENT_CUT_AT="$nth"
        [ "$side" = after ] && export GLENT_CUT_AFTER=1
        [ -n "$kill" ] && export GLENT_CUT_KILL=1
    fi
    if [ $run = 1 ] && [ -n "$trace" ]; then
        export LD_PRELOAD=/lib/glent-cut.so GLENT_CUT_LOG=/report/calls
    fi
    say "glent starts"
    /bin/"$program" > /report/screen$suffix 2> /report/errors$suffix
    echo $? > /report/exit$suffix
    unset LD_PRELOAD GLENT_CUT_CALL GLENT_CUT_AT GLENT_CUT_AFTER GLENT_CUT_KILL GLENT_CUT_LOG
    say "glent ended with exit code $(cat /report/exit$suffix)"
    cat /report/screen$suffix > /dev/console
    run=$((run + 1))
done
# What the share's client sent, counted by the client itself.
if [ -n "$share" ]; then
    [ -r /proc/fs/cifs/Stats ] && cat /proc/fs/cifs/Stats > /report/client-stats
    [ -r /proc/self/mountstats ] && cat /proc/self/mountstats > /report/mountstats
fi

cd /mnt
if [ -n "$share" ]; then
    tar -c -f "$report" /report
else
    tar -c -f "$report" /report prompts
fi
sync
say "report written"
cd /
if [ -n "$share" ]; then
    umount /mnt && say "unmounted"
else
    unmount_disk && say "unmounted"
fi
poweroff -f
