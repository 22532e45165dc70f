# Warnings and sanitizers shared by every target of the project.
add_library(quillora_compiler_settings INTERFACE)
target_compile_options(quillora_compiler_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough)
target_compile_definitions(quillora_compiler_settings INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
if(QUILLORA_WERROR)
  target_compile_options(quillora_compiler_settings INTERFACE -Werror)
endif()

if(QUILLORA_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(quillora_compiler_settings INTERFACE ${_san})
  target_link_options(quillora_compiler_settings INTERFACE ${_san})
endif()
