# Puts the viewer's scripts into its page: each line /*@NAME@*/ of the
# template is replaced by the file NAME beside it, so that the page is one
# file that needs nothing else.
# usage: cmake -DTEMPLATE=qvsview.html -DOUTPUT=out.html -P build_page.cmake
get_filename_component(folder "${TEMPLATE}" DIRECTORY)
file(READ "${TEMPLATE}" page)
string(REGEX MATCHALL "/\\*@[A-Za-z0-9_.]+@\\*/" markers "${page}")
foreach(marker IN LISTS markers)
  string(REGEX REPLACE "^/\\*@(.*)@\\*/$" "\\1" name "${marker}")
  file(READ "${folder}/${name}" script)
  # A script inside the page must not end its own element early.
  string(TOLOWER "${script}" lowered)
  string(FIND "${lowered}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${name} holds </script, which would end its element in the page")
  endif()
  string(REPLACE "${marker}" "${script}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
