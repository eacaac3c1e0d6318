# The Python interpreter for the qvsfile package's tests and installation.
#
# The first of QVSWRAP_PYTHON (if set), Debian's /usr/bin/python3 and the
# python3 on the PATH that imports numpy and pytest: a python3 on the PATH
# (pyenv, a venv) often lacks the packages the system's one has.
# Sets QVSWRAP_TEST_PYTHON to it, or to "" when none has both.

set(QVSWRAP_PYTHON "" CACHE FILEPATH "Python interpreter to test the qvsfile package with")
find_program(QVSWRAP_PATH_PYTHON NAMES python3 python)
set(QVSWRAP_TEST_PYTHON "")
foreach(candidate IN ITEMS "${QVSWRAP_PYTHON}" /usr/bin/python3 "${QVSWRAP_PATH_PYTHON}")
  if(candidate AND EXISTS "${candidate}")
    execute_process(COMMAND "${candidate}" -c "import numpy, pytest"
                    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
    if(missing EQUAL 0)
      set(QVSWRAP_TEST_PYTHON "${candidate}")
      break()
    endif()
  endif()
endforeach()
