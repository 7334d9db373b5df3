# Warnings apply to qelvar's own targets only, never to the libraries they link.
function(qelvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
  if(QELVAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
