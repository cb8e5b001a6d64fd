# Compiles the message catalogue (app/l10n/arb/*.arb) into C++ at build time and adds it to a
# target. The generator also checks the language files and fails the build when one of them adds
# an entry or changes a message's placeholders; missing translations are reported and fall back.
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

function(ostrel_add_l10n target)
  set(arb_dir "${PROJECT_SOURCE_DIR}/app/l10n/arb")
  set(generator "${PROJECT_SOURCE_DIR}/tools/l10n_gen/gen_l10n.py")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(outputs
    "${out_dir}/l10n_gen/app_localizations_members.inc"
    "${out_dir}/l10n_gen/app_localizations_data.cpp")
  set(arb_files)
  foreach(locale en es ja ko zh zh_Hant)
    list(APPEND arb_files "${arb_dir}/app_${locale}.arb")
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${Python3_EXECUTABLE}" "${generator}" --arb-dir "${arb_dir}" --out-dir "${out_dir}"
    DEPENDS "${generator}" ${arb_files}
    COMMENT "Compiling the message catalogue"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PUBLIC "${out_dir}")
  # The generated tables are plain data; precompiled Qt headers would only slow their build.
  set_source_files_properties("${out_dir}/l10n_gen/app_localizations_data.cpp"
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
