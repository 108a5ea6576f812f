# The product's sources, listed once for the programs' build (CMakeLists.txt)
# and the browser page's (web/CMakeLists.txt), as whole paths.
get_filename_component(VFIMG_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The core: the host services that reach no operating system, the number
# parsers, the DiskFile's images and tracks, the file system and the file
# operations with their public face. It knows no command line and prints only
# through the Output it is handed.
set(VFIMG_CORE_SOURCES
  src/host/output.cc src/host/host_output.cc src/host/memory_host.cc
  src/base/name_pattern.cc src/base/numbers.cc
  src/diskfile/diskfile_lock.cc src/diskfile/geometry.cc src/diskfile/image_walk.cc
  src/diskfile/journal.cc
  src/diskfile/track_cache.cc
  src/fs/chain_check.cc src/fs/clean.cc src/fs/cluster_map.cc src/fs/directory.cc src/fs/entry_edit.cc
  src/fs/extract.cc
  src/fs/fat.cc src/fs/image_builder.cc src/fs/machine_text.cc src/fs/mount.cc src/fs/name_text.cc
  src/fs/release.cc src/fs/repair.cc src/fs/store.cc src/fs/write_back.cc
  src/core/vfimg_core.cc)
# The real hosts' own pieces (the host of each system, its line editor, added
# by the build) that every system builds.
set(VFIMG_SYSTEM_HOST_SOURCES src/host/windows_names.cc src/host/user_charset.cc)
# vfimg's command handlers, the maintenance commands among them.
set(VFIMG_COMMAND_SOURCES
  src/commands/chmod.cc src/commands/files.cc src/commands/load.cc src/commands/name_kill.cc
  src/commands/save.cc
  src/maintenance/chkdsk.cc src/maintenance/clean.cc src/maintenance/direct_access.cc)
# vfimg's entry sequence, shell and command table (main() apart).
set(VFIMG_FRONTEND_SOURCES
  src/frontend/command_line.cc src/frontend/command_table.cc src/frontend/entry.cc
  src/frontend/mount_failure.cc src/frontend/shell.cc src/frontend/usage.cc)
# vfimg-disk's commands, file verbs and checks, and the sample DiskFile of
# make-sample (main() apart).
set(VFIMG_DISK_SOURCES
  src/tools/disk_check.cc src/tools/disk_tool.cc src/tools/file_system_check.cc
  src/tools/file_verbs.cc src/tools/json_writer.cc src/tools/raw_dump.cc src/tools/sample_image.cc)

foreach(list VFIMG_CORE_SOURCES VFIMG_SYSTEM_HOST_SOURCES VFIMG_COMMAND_SOURCES
        VFIMG_FRONTEND_SOURCES VFIMG_DISK_SOURCES)
  list(TRANSFORM ${list} PREPEND "${VFIMG_SOURCE_ROOT}/")
endforeach()
