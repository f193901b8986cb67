# Warning set for the project's own targets. Third-party headers (Qt, GoogleTest)
# come in as system includes through their imported targets and stay quiet.
set(QUIMBREL_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(QUIMBREL_WERROR)
  list(APPEND QUIMBREL_WARNINGS -Werror)
endif()

# GCC 12 at -O3 reports -Wrestrict falsely inside std::string's operator+
# ("literal" + std::string&&; GCC bug 105651), which -Werror turns into a
# failed Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUIMBREL_WARNINGS -Wno-restrict)
endif()

function(quimbrel_warnings target)
  target_compile_options(${target} PRIVATE ${QUIMBREL_WARNINGS})
endfunction()
