# cmake -DFROM=... -DTO=... -P StageFile.cmake: copies a file into a zip's
# folder as rw-r--r--, so that the zip is the same whatever the umask.
file(COPY_FILE ${FROM} ${TO})
file(CHMOD ${TO} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
