# Shared build functions. Every library folder globs its own sources, so that
# adding a class never means editing a list elsewhere.

set(SONAVEL_WARNINGS -Wall -Wextra)

# Sanitizer presets: -DSONAVEL_SANITIZE=address,undefined or thread. Every
# finding stops the program, so a test that meets undefined behaviour fails
# instead of printing and passing.
set(SONAVEL_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(SONAVEL_SANITIZE)
  add_compile_options(-fsanitize=${SONAVEL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SONAVEL_SANITIZE} -fno-sanitize-recover=all)
endif()

# Link flag of every shared library: no undefined symbols. clang leaves the
# sanitizer runtimes out of shared libraries (the executable brings them), so
# their symbols stay undefined there and the check is off.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (SONAVEL_FUZZ OR SONAVEL_SANITIZE))
  set(SONAVEL_NO_UNDEFINED "")
else()
  set(SONAVEL_NO_UNDEFINED -Wl,--no-undefined)
endif()

# Link flags of every project library, for start-up time: -O1 makes the
# symbol hash tables fuller, --as-needed drops libraries nothing calls, and
# -Bsymbolic-functions binds a library's calls to its own functions (and the
# vtable entries naming them) at link time instead of by lookup at load. Data
# symbols stay interposable, so type information and inline statics remain
# one per process; function addresses stay equal across libraries because
# every user of these libraries is built with -fPIC (Qt, built the same way,
# requires it).
set(SONAVEL_LIBRARY_LINK_FLAGS -Wl,-O1 -Wl,--as-needed -Wl,-Bsymbolic-functions)

# One precompiled header for every Qt-based target; they all share flags.
function(sonavel_pch_target)
  if(TARGET sonavel_pch)
    return()
  endif()
  add_library(sonavel_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(sonavel_pch PUBLIC Qt6::Core)
  target_compile_options(sonavel_pch PRIVATE ${SONAVEL_WARNINGS})
  target_precompile_headers(sonavel_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.h)
endfunction()

# The tests' precompiled header: the one above, GoogleTest and the Qt
# printers, which every test file includes. It must come first in each file,
# so the printers go in it rather than in a -include of their own (which
# would keep the compiler from using any precompiled header).
function(sonavel_test_pch_target)
  if(TARGET sonavel_test_pch)
    return()
  endif()
  add_library(sonavel_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_include_directories(sonavel_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(sonavel_test_pch PUBLIC Qt6::Core GTest::gtest)
  target_compile_options(sonavel_test_pch PRIVATE ${SONAVEL_WARNINGS} ${SONAVEL_TEST_WARNINGS} ${SONAVEL_TEST_OPTIMIZATION})
  target_precompile_headers(sonavel_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.h
    ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h <gtest/gtest.h>)
endfunction()

# Each library folder is compiled once, into an object library
# <target>_objects (a folder's compile settings, include folders, link needs
# and resources go on it), whose objects are linked twice:
# - into <target>, a shared library of the folder alone, which tests, benches
#   and fuzzers link: a test loads the folder and the folders below it, as
#   before, and nothing above it;
# - into libsonavel (target sonavel_shared), one shared library of every
#   folder, which the program links through sonavel_all. One library instead
#   of two dozen, for start-up: each one loaded cost its own segments,
#   relocation and symbol tables and static initialisers, two hundred-odd page
#   faults in all before main().
# Shared, so that the class registrations in each file run when the library
# is loaded (a static archive would drop unreferenced registration objects).
# A process loads one of the two forms, never both.
function(sonavel_shared_library)
  if(TARGET sonavel_shared)
    return()
  endif()
  add_library(sonavel_shared SHARED)
  set_target_properties(sonavel_shared PROPERTIES OUTPUT_NAME sonavel LINKER_LANGUAGE CXX)
  # The program's library binds its own data too (vtables, type information,
  # the project's globals): about 5,600 fewer symbol lookups at each start,
  # 2 ms of processor time. Safe for this library alone: the programs that
  # link it are built with -fPIC, so none holds a copy of its data, and
  # inline statics are unique symbols, which the loader still binds once per
  # process. The per-folder libraries keep their data interposable.
  target_link_options(sonavel_shared PRIVATE ${SONAVEL_NO_UNDEFINED} ${SONAVEL_LIBRARY_LINK_FLAGS} -Wl,-Bsymbolic)
  # What a program links: libsonavel, compiled against every folder's usage
  # requirements (object libraries named by an interface library lend those
  # only, not their objects).
  add_library(sonavel_all INTERFACE)
  target_link_libraries(sonavel_all INTERFACE $<LINK_ONLY:sonavel_shared>)
endfunction()

# sonavel_program_module(<target> OPENED_BY <libs...>): <target> is a
# library or program that <libs> open or start at run time (dlopen, exec)
# rather than link, so nothing in the link graph builds it. Whatever builds
# one of <libs>, or the program's libsonavel, builds <target> too: the
# program's own target alone (what tools/run.sh builds) has every module it
# opens. tools/check-program-modules.py holds the program's target to that.
function(sonavel_program_module target)
  cmake_parse_arguments(A "" "" "OPENED_BY" ${ARGN})
  sonavel_shared_library()
  add_dependencies(sonavel_shared ${target})
  foreach(_l ${A_OPENED_BY})
    add_dependencies(${_l} ${target})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SONAVEL_PROGRAM_MODULES ${target})
endfunction()

# sonavel_test_only_module(<targets...>): <targets> land in build/lib, but
# the program neither links, opens nor starts them (tests, benches, fuzzers
# or a build step do), so its own target need not build them. Every folder's
# library alone (sonavel_library) is declared so, since the program has its
# objects in libsonavel. tools/check-program-modules.py fails for a library
# or program in build/lib that building `sonavel` does not build and that is
# declared neither this way nor with sonavel_program_module.
function(sonavel_test_only_module)
  set_property(GLOBAL APPEND PROPERTY SONAVEL_TEST_ONLY_MODULES ${ARGN})
endfunction()

# Written at the end of the top-level CMakeLists.txt, for
# tools/check-program-modules.py: the file of each program module, one a
# line, in program-modules.txt, and of each test-only one in
# test-only-modules.txt.
function(sonavel_write_program_modules)
  foreach(_pair "PROGRAM_MODULES;program-modules" "TEST_ONLY_MODULES;test-only-modules")
    list(GET _pair 0 _property)
    list(GET _pair 1 _file)
    get_property(_modules GLOBAL PROPERTY SONAVEL_${_property})
    set(_content "")
    foreach(_m ${_modules})
      string(APPEND _content "$<TARGET_FILE:${_m}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${_file}.txt CONTENT "${_content}")
  endforeach()
endfunction()

# sonavel_uses_headers(<target> <libs...>): <target> includes header-only
# parts of <libs> (plain types, inline templates, a module's interface)
# without linking them. Nothing in the build reads it; tools/check-layering.py
# allows those includes and no others beyond what <target> links.
function(sonavel_uses_headers target)
  set_property(TARGET ${target} APPEND PROPERTY SONAVEL_USES_HEADERS ${ARGN})
endfunction()

# _sonavel_needs_moc(<out> <files...>): ON when one of <files>, or the
# header beside a source, declares what moc must read. A target without any
# skips the automatic moc pass, and the empty unit it would compile: with a
# precompiled header, seconds each.
set(SONAVEL_MOC_PATTERN "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
function(_sonavel_needs_moc out)
  foreach(_f ${ARGN})
    get_filename_component(_dir ${_f} DIRECTORY)
    get_filename_component(_base ${_f} NAME_WE)
    foreach(_g ${_f} ${_dir}/${_base}.h)
      if(EXISTS ${_g})
        file(STRINGS ${_g} _hit REGEX "${SONAVEL_MOC_PATTERN}" LIMIT_COUNT 1)
        if(_hit)
          set(${out} ON PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# sonavel_library(<target> [DEPS <libs...>] [SOURCES <extra...>] [NO_PCH]
#                 [ALONE <file>...])
# The *.cpp of the current folder, as described above, compiled in batches
# (see _sonavel_batch_units); ALONE names files that compile apart.
# The folder's files join the target at the end of its CMakeLists.txt, so
# that a file given compile properties after this call is seen to need them
# and compiles alone.
set(SONAVEL_LIBRARY_BATCH 8 CACHE STRING "Library files per translation unit")
# GCC takes a file included by a batch for a header and warns of each
# type in an anonymous namespace (test fixtures, file-local helpers), which a
# header shared by several units could not have; each file is in one unit.
set(SONAVEL_BATCH_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
function(sonavel_library target)
  cmake_parse_arguments(A "NO_PCH" "" "DEPS;SOURCES;ALONE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_objects ${target}_objects)
  add_library(${_objects} OBJECT ${_hdr} ${A_SOURCES})
  # (A deferred call reads its arguments when it runs, so they are written in.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _sonavel_library_sources [[${target}]] SOURCES [[${_src}]] ALONE [[${A_ALONE}]])")
  target_include_directories(${_objects} PUBLIC ${PROJECT_SOURCE_DIR})
  # A lower project library lends the objects its usage requirements only;
  # which library brings its code is up to the shared library linked.
  set(_deps "")
  foreach(_d ${A_DEPS})
    if(_d MATCHES "^sonavel_")
      list(APPEND _deps ${_d}_objects)
    else()
      list(APPEND _deps ${_d})
    endif()
  endforeach()
  target_link_libraries(${_objects} PUBLIC ${_deps})
  target_compile_options(${_objects} PRIVATE ${SONAVEL_WARNINGS})
  # The compile lines the folder's shared library had (its export macro and
  # generated-code folder), so the compiler cache serves both forms.
  target_compile_definitions(${_objects} PRIVATE ${target}_EXPORTS)
  _sonavel_needs_moc(_moc ${_hdr} ${_src} ${A_SOURCES})
  set_target_properties(${_objects} PROPERTIES AUTOMOC ${_moc}
    AUTOGEN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen)
  if(NOT A_NO_PCH)
    sonavel_pch_target()
    target_precompile_headers(${_objects} REUSE_FROM sonavel_pch)
  endif()
  add_library(${target} SHARED)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  sonavel_test_only_module(${target})
  target_link_libraries(${target} PUBLIC ${_objects} ${A_DEPS})
  target_link_options(${target} PRIVATE ${SONAVEL_NO_UNDEFINED} ${SONAVEL_LIBRARY_LINK_FLAGS})
  sonavel_shared_library()
  target_link_libraries(sonavel_shared PRIVATE ${_objects})
  target_link_libraries(sonavel_all INTERFACE ${_objects})
endfunction()

# Deferred to the end of the folder's CMakeLists.txt (see above): a file
# with compile properties of its own compiles alone.
function(_sonavel_library_sources target)
  cmake_parse_arguments(A "" "" "SOURCES;ALONE" ${ARGN})
  set(alone ${A_ALONE})
  foreach(_f ${A_SOURCES})
    get_filename_component(_name ${_f} NAME)
    # A file that defines a macro before its first include configures the
    # headers it includes (the loaders of dlopen'ed libraries do).
    file(STRINGS ${_f} _first REGEX "^#" LIMIT_COUNT 1)
    if(_first MATCHES "^#define")
      list(APPEND alone ${_name})
    endif()
    foreach(_p COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_PRECOMPILE_HEADERS SKIP_AUTOMOC)
      get_source_file_property(_v ${_f} ${_p})
      if(_v)
        list(APPEND alone ${_name})
      endif()
    endforeach()
  endforeach()
  _sonavel_batch_units(${target} _units "${alone}" ${SONAVEL_LIBRARY_BATCH} "files" ${A_SOURCES})
  target_sources(${target}_objects PRIVATE ${_units})
  # Files compiled alone keep GCC's subobject-linkage warning.
  foreach(_u ${_units})
    if(_u MATCHES "_batch[0-9]+\\.cpp$")
      set_source_files_properties(${_u} PROPERTIES COMPILE_OPTIONS "${SONAVEL_BATCH_WARNINGS}")
    endif()
  endforeach()
endfunction()

# sonavel_test(<target> DEPS <libs...> [WIDGETS]): one GoogleTest executable
# from the *.cpp of the current folder, registered with CTest as one test.
# WIDGETS: a QApplication on the offscreen platform (tests/support/WidgetTestMain.cpp).
# MAIN <file>: another entry point (one that makes its own application object).
# SPLIT <filter>...: CTest runs the executable as several tests so that a
# parallel run keeps every core busy to the end: <target>_<n> with the n-th
# GoogleTest filter (positive patterns only, naming no test twice), and
# <target> with every test no filter names. Filters, not GTEST_SHARD_INDEX:
# tests that re-run their own executable with a filter would inherit the
# shard variables and run nothing.
# ALONE <file>...: files of the folder compiled apart from the batches
# (see _sonavel_batch_units).
# Each one joins sonavel_tests, what CTest runs and nothing else (no
# benchmarks), which tools/test.sh builds.
find_package(GTest QUIET)
# Test code is compiled at -Og: it is mostly set-up and checks, so -O2 bought
# little at run time and cost half of a test file's compile. The libraries
# under test keep the build's own flags.
set(SONAVEL_TEST_OPTIMIZATION $<$<NOT:$<CONFIG:Debug>>:-Og>)
# A test batch makes about a gigabyte of compiler data; GCC collecting it
# from its default small heap up took a tenth of the unit's time, and pages it
# gave back were faulted in again. Collection starts at 1 GiB instead.
list(APPEND SONAVEL_TEST_OPTIMIZATION
  $<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-expand=100> $<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-heapsize=1048576>)
# The test files of one executable compile in batches of this many per
# translation unit: they include the same window and document headers, which
# then parse once per batch instead of once per file. 1 compiles each alone.
set(SONAVEL_TEST_BATCH 8 CACHE STRING "Test files per translation unit")
# Every test file, batched or not (see SONAVEL_BATCH_WARNINGS).
set(SONAVEL_TEST_WARNINGS ${SONAVEL_BATCH_WARNINGS})

# _sonavel_batch_units(<target> <out> <alone> <size> <kind> <sources...>):
# the translation units of a library or test executable, <size> files per
# batch. A batch includes its files by their path from the source root
# (found through the root's include folder), so that the compiler cache
# serves a clone in another folder. Files that moc must see (Q_OBJECT,
# Q_GADGET or their own .moc or moc_ file included) compile alone, as do
# the files named in <alone> (names their folder's other files also define
# at file scope); so does a batch of one.
function(_sonavel_batch_units target out alone size kind)
  set(_units "")
  set(_batch "")
  set(_n 0)
  set(_sources ${ARGN})
  list(APPEND _sources "")  # flushes the last batch
  foreach(_f IN LISTS _sources)
    if(_f)
      file(STRINGS ${_f} _moc REGEX "${SONAVEL_MOC_PATTERN}|#include \"([^\"]*\\.moc|moc_[^\"]*)\"" LIMIT_COUNT 1)
      get_filename_component(_name ${_f} NAME)
      if(_moc OR _name IN_LIST alone OR size LESS 2)
        list(APPEND _units ${_f})
        continue()
      endif()
      list(APPEND _batch ${_f})
      list(LENGTH _batch _size)
      if(_size LESS size)
        continue()
      endif()
    endif()
    list(LENGTH _batch _size)
    if(_size EQUAL 1)
      list(APPEND _units ${_batch})
    elseif(_size GREATER 1)
      set(_content "// Generated: one batch of ${target}'s ${kind}.\n")
      foreach(_b IN LISTS _batch)
        file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_b})
        string(APPEND _content "#include \"${_rel}\"\n")
      endforeach()
      set(_unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch${_n}.cpp)
      file(CONFIGURE OUTPUT ${_unit} CONTENT "${_content}")
      list(APPEND _units ${_unit})
      math(EXPR _n "${_n} + 1")
    endif()
    set(_batch "")
  endforeach()
  set(${out} ${_units} PARENT_SCOPE)
endfunction()

# _sonavel_test_shared(<out> <file> <deps>): a test main or support file
# that several executables link, compiled once into an object library of its
# own (named in <out>) with the test settings; <deps> (the first user's) lend
# their headers. Such a file reads no setting of one executable.
function(_sonavel_test_shared out file deps)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${file})
  string(MAKE_C_IDENTIFIER "sonavel_test_${_rel}" _lib)
  set(${out} ${_lib} PARENT_SCOPE)
  if(TARGET ${_lib})
    return()
  endif()
  add_library(${_lib} OBJECT ${file})
  target_include_directories(${_lib} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${_lib} PRIVATE ${deps} Qt6::Core GTest::gtest)
  target_compile_options(${_lib} PRIVATE ${SONAVEL_WARNINGS} ${SONAVEL_TEST_WARNINGS} ${SONAVEL_TEST_OPTIMIZATION})
  # The test mains pin the fonts before Qt starts; reference images are
  # found under the source root.
  target_compile_definitions(${_lib} PRIVATE SONAVEL_TEST_FONTCONFIG="${SONAVEL_TEST_FONTCONFIG}"
    SONAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  _sonavel_needs_moc(_moc ${file})
  set_target_properties(${_lib} PROPERTIES AUTOMOC ${_moc})
  sonavel_test_pch_target()
  target_precompile_headers(${_lib} REUSE_FROM sonavel_test_pch)
endfunction()

if(NOT TARGET sonavel_tests)
  add_custom_target(sonavel_tests)
endif()
function(sonavel_test target)
  cmake_parse_arguments(A "NO_PCH;WIDGETS;GUI" "MAIN" "DEPS;SOURCES;LABELS;SPLIT;ALONE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(A_WIDGETS)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    set(_main ${PROJECT_SOURCE_DIR}/tests/support/WidgetTestMain.cpp)
    list(APPEND A_DEPS Qt6::Widgets)
  else()
    set(_main ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  if(A_MAIN)
    set(_main ${A_MAIN})
  endif()
  if(A_GUI)
    find_package(Qt6 REQUIRED COMPONENTS Gui)
    list(APPEND A_DEPS Qt6::Gui)
  endif()
  _sonavel_batch_units(${target} _units "${A_ALONE}" ${SONAVEL_TEST_BATCH} "test files" ${_src})
  # The folder's headers are listed so that moc sees those that need it.
  file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${target} ${_units} ${_hdr})
  add_dependencies(sonavel_tests ${target})
  sonavel_test_fonts()
  foreach(_f ${_main} ${A_SOURCES})
    _sonavel_test_shared(_lib ${_f} "${A_DEPS}")
    target_link_libraries(${target} PRIVATE ${_lib})
  endforeach()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_DEPS} Qt6::Core GTest::gtest Threads::Threads)
  target_compile_options(${target} PRIVATE ${SONAVEL_WARNINGS} ${SONAVEL_TEST_WARNINGS} ${SONAVEL_TEST_OPTIMIZATION})
  _sonavel_needs_moc(_moc ${_hdr})
  if(_moc)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  else()
    _sonavel_needs_moc(_moc ${_src})
    set_target_properties(${target} PROPERTIES AUTOMOC ${_moc})
    # Test files include their own moc output, so the unit of the
    # headers' is empty: no precompiled header to load for it.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(A_NO_PCH)
    target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
  else()
    sonavel_test_pch_target()
    target_precompile_headers(${target} REUSE_FROM sonavel_test_pch)
  endif()
  set(_tests ${target})
  if(SONAVEL_SANITIZE MATCHES "thread")
    # The script runs each suite apart already (and sets its own filters).
    add_test(NAME ${target} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/suites-apart.sh $<TARGET_FILE:${target}>)
  elseif(A_SPLIT)
    set(_n 0)
    foreach(_filter ${A_SPLIT})
      math(EXPR _n "${_n} + 1")
      add_test(NAME ${target}_${_n} COMMAND ${target} --gtest_filter=${_filter})
      list(APPEND _tests ${target}_${_n})
    endforeach()
    list(JOIN A_SPLIT ":" _rest)
    add_test(NAME ${target} COMMAND ${target} --gtest_filter=-${_rest})
    # Long ones first, before CTest has times of its own (it keeps them in
    # Testing/Temporary/CTestCostData.txt and goes by those afterwards).
    set_tests_properties(${_tests} PROPERTIES COST 60)
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
  set_tests_properties(${_tests} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SONAVEL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
    TIMEOUT 600)
  if(A_LABELS)
    set_tests_properties(${_tests} PROPERTIES LABELS "${A_LABELS}")
  endif()
  # Tests start sox and flac through fork and exec, which the sanitizer
  # would otherwise end; each suite runs in its own process (see the script).
  if(SONAVEL_SANITIZE MATCHES "thread")
    # The sanitizer runs the larger suites five to fifteen times slower.
    set_tests_properties(${target} PROPERTIES TIMEOUT 2400)
    set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan-qt.supp:die_after_fork=0")
  endif()
  # Leaks inside libraries that no call of ours can free.
  if(SONAVEL_SANITIZE MATCHES "address")
    set_property(TEST ${_tests} APPEND PROPERTY ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(sonavel_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_c ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endfunction()

# The fontconfig configuration of every test that draws text (see
# tests/support/fonts.conf.in): the DejaVu folder of fonts-dejavu-core and
# fonts-dejavu-extra and the stock rules, whose rendering settings (slight
# hinting, grey antialiasing) the reference images were made with. Test
# mains point FONTCONFIG_FILE at it.
set(SONAVEL_TEST_FONTCONFIG ${CMAKE_BINARY_DIR}/tests/fonts.conf)
function(sonavel_test_fonts)
  get_property(_made GLOBAL PROPERTY SONAVEL_TEST_FONTS_MADE)
  if(_made)
    return()
  endif()
  set_property(GLOBAL PROPERTY SONAVEL_TEST_FONTS_MADE TRUE)
  find_path(SONAVEL_DEJAVU_DIR DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH)
  if(NOT SONAVEL_DEJAVU_DIR)
    message(WARNING "DejaVu fonts not found (packages fonts-dejavu-core, fonts-dejavu-extra): interface tests will see the machine's fonts")
  endif()
  set(SONAVEL_FONT_RULES "")
  foreach(_rule
      /usr/share/fontconfig/conf.avail/10-hinting-slight.conf
      /usr/share/fontconfig/conf.avail/10-scale-bitmap-fonts.conf
      /usr/share/fontconfig/conf.avail/10-yes-antialias.conf
      /usr/share/fontconfig/conf.avail/11-lcdfilter-default.conf
      /etc/fonts/conf.avail/20-unhint-small-dejavu-sans-mono.conf
      /etc/fonts/conf.avail/20-unhint-small-dejavu-sans.conf
      /etc/fonts/conf.avail/20-unhint-small-dejavu-serif.conf
      /usr/share/fontconfig/conf.avail/30-metric-aliases.conf
      /usr/share/fontconfig/conf.avail/45-generic.conf
      /usr/share/fontconfig/conf.avail/45-latin.conf
      /usr/share/fontconfig/conf.avail/48-spacing.conf
      /usr/share/fontconfig/conf.avail/49-sansserif.conf
      /etc/fonts/conf.avail/57-dejavu-sans-mono.conf
      /etc/fonts/conf.avail/57-dejavu-sans.conf
      /etc/fonts/conf.avail/57-dejavu-serif.conf
      /usr/share/fontconfig/conf.avail/60-generic.conf
      /usr/share/fontconfig/conf.avail/60-latin.conf
      /usr/share/fontconfig/conf.avail/90-synthetic.conf)
    if(EXISTS ${_rule})
      string(APPEND SONAVEL_FONT_RULES "  <include ignore_missing=\"yes\">${_rule}</include>\n")
    endif()
  endforeach()
  set(SONAVEL_FONT_CACHE_DIR ${CMAKE_BINARY_DIR}/tests/fontconfig-cache)
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/fonts.conf.in ${SONAVEL_TEST_FONTCONFIG} @ONLY)
endfunction()
