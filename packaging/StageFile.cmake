# cmake -DFROM=... -DTO=... -P StageFile.cmake: copies a file into a zip's
# folder as rw-r--r--, whatever the umask of the build: the programs in the
# zips are files to copy elsewhere, not to run here.
file(COPY_FILE ${FROM} ${TO})
file(CHMOD ${TO} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
