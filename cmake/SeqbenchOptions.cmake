# Compiler options shared by every target of the project, on one INTERFACE
# target: warnings, and the sanitizer build.
add_library(seqbench_options INTERFACE)

if(MSVC)
  target_compile_options(seqbench_options INTERFACE /W4 $<$<BOOL:${SEQBENCH_WERROR}>:/WX>)
else()
  target_compile_options(seqbench_options INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    $<$<BOOL:${SEQBENCH_WERROR}>:-Werror>)
endif()

if(SEQBENCH_SANITIZE)
  # Without -fno-sanitize-recover a report of UBSan would let a test pass.
  set(_seqbench_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_compile_options(seqbench_options INTERFACE ${_seqbench_sanitize})
  target_link_options(seqbench_options INTERFACE ${_seqbench_sanitize})
endif()
