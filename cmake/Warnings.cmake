# Warning set for the project's own targets. Third-party headers (Qt, GoogleTest)
# come in as system includes through their imported targets and stay quiet.
set(QUIMBREL_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(QUIMBREL_WERROR)
  list(APPEND QUIMBREL_WARNINGS -Werror)
endif()

function(quimbrel_warnings target)
  target_compile_options(${target} PRIVATE ${QUIMBREL_WARNINGS})
endfunction()
