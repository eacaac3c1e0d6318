# The file layer for the system being built for: the Win32 API on Windows,
# else POSIX, with each call that is not in POSIX used only where the build
# machine has it (and never with QVSWRAP_PORTABLE_POSIX=ON).
if(WIN32)
  set(QVS_PLATFORM_SOURCES
    src/base/system_file_win32.cpp
    src/base/output_file_win32.cpp
    src/base/platform_win32.cpp
    src/base/interrupts_win32.cpp)
  # CommandLineToArgvW.
  set(QVS_PLATFORM_LIBRARIES shell32)
  return()
endif()

set(QVS_PLATFORM_SOURCES
  src/base/system_file_posix.cpp
  src/base/output_file_posix.cpp
  src/base/platform_posix.cpp
  src/base/interrupts_posix.cpp)
set(QVS_PLATFORM_LIBRARIES "")

include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
# Linux with glibc has every call: one compile finds them all there (each
# check is a build of its own, a quarter of a second). Elsewhere each is
# looked for on its own.
check_cxx_source_compiles("
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
int main() {
  void* calls[] = {(void*)&splice, (void*)&pipe2, (void*)&copy_file_range, (void*)&fallocate,
                   (void*)&posix_fallocate, (void*)&posix_fadvise, (void*)&flistxattr,
                   (void*)&sync_file_range};
  struct statfs fs{};
  return (calls[0] != nullptr) + F_SETPIPE_SZ + MADV_HUGEPAGE +
         (fstatfs(0, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC);
}
" QVS_HAVE_EVERY_LINUX_CALL)
if(QVS_HAVE_EVERY_LINUX_CALL)
  foreach(have SPLICE PIPE2 COPY_FILE_RANGE FALLOCATE PIPE_SIZE POSIX_FALLOCATE POSIX_FADVISE
               HUGE_PAGES FILE_SYSTEM_KIND XATTR SYNC_FILE_RANGE)
    set(QVS_HAVE_${have} 1)
  endforeach()
else()
  check_cxx_symbol_exists(splice "fcntl.h" QVS_HAVE_SPLICE)
  check_cxx_symbol_exists(pipe2 "fcntl.h;unistd.h" QVS_HAVE_PIPE2)
  check_cxx_symbol_exists(copy_file_range "unistd.h" QVS_HAVE_COPY_FILE_RANGE)
  check_cxx_symbol_exists(fallocate "fcntl.h" QVS_HAVE_FALLOCATE)
  check_cxx_symbol_exists(F_SETPIPE_SZ "fcntl.h" QVS_HAVE_PIPE_SIZE)
  check_cxx_symbol_exists(posix_fallocate "fcntl.h" QVS_HAVE_POSIX_FALLOCATE)
  check_cxx_symbol_exists(posix_fadvise "fcntl.h" QVS_HAVE_POSIX_FADVISE)
  check_cxx_symbol_exists(MADV_HUGEPAGE "sys/mman.h" QVS_HAVE_HUGE_PAGES)
  check_cxx_symbol_exists(sync_file_range "fcntl.h" QVS_HAVE_SYNC_FILE_RANGE)
  # Linux's extended attributes (macOS has calls of the same names that take
  # more arguments).
  check_cxx_source_compiles("
  #include <sys/xattr.h>
  int main() { char names[64]; return flistxattr(0, names, sizeof names) < 0; }
  " QVS_HAVE_XATTR)
  check_cxx_source_compiles("
  #include <linux/magic.h>
  #include <sys/vfs.h>
  int main() { struct statfs fs{}; return fstatfs(0, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC; }
  " QVS_HAVE_FILE_SYSTEM_KIND)
endif()

# 1 where the call is there and the portable path is not asked for.
macro(qvs_use name have)
  if(${have} AND NOT QVSWRAP_PORTABLE_POSIX)
    set(${name} 1)
  else()
    set(${name} 0)
  endif()
endmacro()
if(QVS_HAVE_SPLICE AND QVS_HAVE_PIPE2)
  qvs_use(QVS_USE_SPLICE ON)
else()
  set(QVS_USE_SPLICE 0)
endif()
qvs_use(QVS_USE_COPY_FILE_RANGE QVS_HAVE_COPY_FILE_RANGE)
qvs_use(QVS_USE_FILE_SYSTEM_KIND QVS_HAVE_FILE_SYSTEM_KIND)
qvs_use(QVS_USE_PIPE_SIZE QVS_HAVE_PIPE_SIZE)
qvs_use(QVS_USE_FALLOCATE QVS_HAVE_FALLOCATE)
qvs_use(QVS_USE_HUGE_PAGES QVS_HAVE_HUGE_PAGES)
qvs_use(QVS_USE_XATTR QVS_HAVE_XATTR)
qvs_use(QVS_USE_SYNC_FILE_RANGE QVS_HAVE_SYNC_FILE_RANGE)
# A replaced file's ACL is given to the new one through libacl (Debian's
# libacl1-dev), where it is found; without it only the mode is kept.
find_path(QVS_ACL_INCLUDE_DIR sys/acl.h)
find_library(QVS_ACL_LIBRARY acl)
set(QVS_HAVE_ACL 0)
if(QVS_ACL_INCLUDE_DIR AND QVS_ACL_LIBRARY)
  set(QVS_HAVE_ACL 1)
endif()
qvs_use(QVS_USE_ACL QVS_HAVE_ACL)
if(QVS_USE_ACL)
  list(APPEND QVS_PLATFORM_LIBRARIES ${QVS_ACL_LIBRARY})
endif()
# posix_fallocate and posix_fadvise are POSIX: kept on the portable path
# where the system has them (macOS has neither).
set(QVS_USE_POSIX_FALLOCATE 0)
if(QVS_HAVE_POSIX_FALLOCATE)
  set(QVS_USE_POSIX_FALLOCATE 1)
endif()
set(QVS_USE_POSIX_FADVISE 0)
if(QVS_HAVE_POSIX_FADVISE)
  set(QVS_USE_POSIX_FADVISE 1)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/base/platform_config.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/base/platform_config.h)
message(STATUS "File layer: splice ${QVS_USE_SPLICE}, copy_file_range ${QVS_USE_COPY_FILE_RANGE}, "
               "fallocate ${QVS_USE_FALLOCATE}, posix_fallocate ${QVS_USE_POSIX_FALLOCATE}, "
               "ACL ${QVS_USE_ACL}, extended attributes ${QVS_USE_XATTR}, "
               "early write-back ${QVS_USE_SYNC_FILE_RANGE}")
