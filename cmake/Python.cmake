# Finds what the Python module needs: a Python 3 interpreter with its headers
# for extension modules, numpy, and pybind11. Sets QUIMBREL_PYTHON_FOUND and,
# when something is missing, QUIMBREL_PYTHON_MISSING (what is missing).
#
# The interpreter is the one the Debian packages (numpy, pytest, dask) belong
# to: /usr/bin/python3 when it imports numpy, unless Python3_EXECUTABLE is
# given. A python3 earlier on PATH (pyenv, a virtualenv) is used only when it
# imports numpy itself.
set(QUIMBREL_PYTHON_FOUND FALSE)
set(QUIMBREL_PYTHON_MISSING "")

if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import numpy"
    RESULT_VARIABLE _quimbrel_numpy_rc OUTPUT_QUIET ERROR_QUIET)
  if(_quimbrel_numpy_rc EQUAL 0)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python 3 interpreter")
  endif()
endif()

find_package(Python3 COMPONENTS Interpreter Development.Module NumPy QUIET)
if(NOT Python3_Interpreter_FOUND)
  list(APPEND QUIMBREL_PYTHON_MISSING "a Python 3 interpreter")
endif()
if(NOT Python3_Development.Module_FOUND)
  list(APPEND QUIMBREL_PYTHON_MISSING "Python 3 headers (python3-dev)")
endif()
if(NOT Python3_NumPy_FOUND)
  list(APPEND QUIMBREL_PYTHON_MISSING "numpy (python3-numpy)")
endif()
if(Python3_FOUND AND Python3_Development.Module_FOUND)
  find_package(pybind11 CONFIG QUIET)
  if(NOT pybind11_FOUND)
    list(APPEND QUIMBREL_PYTHON_MISSING "pybind11 (pybind11-dev)")
  endif()
else()
  list(APPEND QUIMBREL_PYTHON_MISSING "pybind11 (not looked for)")
endif()
if(QUIMBREL_PYTHON_MISSING STREQUAL "")
  set(QUIMBREL_PYTHON_FOUND TRUE)
endif()
