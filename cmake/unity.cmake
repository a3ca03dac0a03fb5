# Unity batches: the files of one folder compiled together, a few to a unit. The headers every
# file reads (the standard library, JSON, the database layer, GoogleTest, the HTTP client) are
# then parsed, and their templates made and optimised, once a batch instead of once a file:
# the build takes about a third less. A new file in a folder joins its folder's batches at the
# next configure (the folders are globbed with CONFIGURE_DEPENDS). Files of one batch share
# one unit, so names in their anonymous namespaces must not clash: a file whose helpers share
# a name with a folder-mate's is compiled on its own, listed in KV_UNITY_ALONE below or marked
# with the line "// kv: compile alone".
#
# The batch files name their sources relative to an include directory of the target, so that
# they read the same in every checkout and the compiler cache serves one checkout from another.
# KV_UNITY=OFF compiles every file alone.
option(KV_UNITY "Compile each folder's sources in a few unity batches" ON)
set(KV_UNITY_BATCH 8 CACHE STRING "Files per unity batch at most")

# Compiled on their own (from the repository's top): their file-local names clash with a
# folder-mate's.
set(KV_UNITY_ALONE
  apps/desktop/src/core/backup/database_archive.cpp
  apps/desktop/src/core/backup/restore_upload.cpp
  apps/desktop/src/core/costing/return_costing.cpp
  apps/desktop/src/core/db/paced_copy.cpp
  apps/desktop/src/core/expenses/expenses.cpp
  apps/desktop/src/core/purchases/purchase_update.cpp
  apps/desktop/src/core/reports/expenses_report.cpp
  apps/desktop/src/core/reports/payment_method_report.cpp
  apps/desktop/src/core/reports/stock_adjustments_report.cpp
  apps/desktop/src/core/reports/purchases_report.cpp
  apps/desktop/src/core/reports/sales_report.cpp
  apps/desktop/src/core/reports/tax_report.cpp
  apps/desktop/src/core/returns/sale_returns.cpp
  apps/desktop/src/core/sales/pending.cpp
  apps/desktop/src/core/stock/usages.cpp
  apps/desktop/src/core/util/text.cpp
  apps/desktop/tests/db/group_commit_test.cpp
  apps/desktop/tests/http/exhaustion_test.cpp
  apps/desktop/tests/returns/sale_returns_test.cpp
  apps/desktop/tests/returns/shared_value_test.cpp
  apps/desktop/tests/stock/usages_test.cpp
)

# kv_unity(<out-var> <name> <include-root> <file>...): in <out-var> the batch files (and the
# files compiled alone) that build <file>...
function(kv_unity out name root)
  set(files ${ARGN})
  if(NOT KV_UNITY)
    set(${out} ${files} PARENT_SCOPE)
    return()
  endif()
  set(result)
  set(dirs)
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    set(shared)
    foreach(file IN LISTS files)
      get_filename_component(file_dir ${file} DIRECTORY)
      if(NOT file_dir STREQUAL dir)
        continue()
      endif()
      file(STRINGS ${file} alone REGEX "^// kv: compile alone" LIMIT_COUNT 1)
      file(RELATIVE_PATH from_top ${CMAKE_SOURCE_DIR} ${file})
      if(alone OR from_top IN_LIST KV_UNITY_ALONE)
        list(APPEND result ${file})
      else()
        list(APPEND shared ${file})
      endif()
    endforeach()
    list(LENGTH shared count)
    if(count LESS 2)
      list(APPEND result ${shared})
      continue()
    endif()
    list(SORT shared)
    # As few batches as the size allows, their sizes as even as can be.
    math(EXPR batches "(${count} + ${KV_UNITY_BATCH} - 1) / ${KV_UNITY_BATCH}")
    file(RELATIVE_PATH dir_name ${root} ${dir})
    string(REPLACE "/" "_" dir_name "${dir_name}")
    if(dir_name STREQUAL "")
      set(dir_name "top")
    endif()
    set(index 0)
    set(content "")
    set(batch 0)
    foreach(file IN LISTS shared)
      file(RELATIVE_PATH rel ${root} ${file})
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR index "${index} + 1")
      math(EXPR ends "(${batch} + 1) * ${count} / ${batches}")
      if(index EQUAL ends)
        set(batch_file ${CMAKE_BINARY_DIR}/unity/${name}/${dir_name}_${batch}.cpp)
        # Written only when it changes, so a configure rebuilds nothing by itself.
        file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}" @ONLY)
        # A test fixture in an anonymous namespace is the base of its tests' classes: GCC lets
        # that pass in a file of its own and warns once the file is included.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND name MATCHES "^test_")
          set_source_files_properties(${batch_file} PROPERTIES COMPILE_OPTIONS
                                      -Wno-subobject-linkage)
        endif()
        list(APPEND result ${batch_file})
        set(content "")
        math(EXPR batch "${batch} + 1")
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
