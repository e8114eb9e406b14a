# Third-party packages, all from Debian.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

# Qt is needed by every folder above the procedural libraries; the core-only
# build still uses QtCore for the analysis value types.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network PrintSupport Test Core5Compat)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)
set(CMAKE_AUTORCC ON)

if(NOT VV_CORE_ONLY)
  # QCustomPlot's config must come after Qt6.
  find_package(QCustomPlotQt6 QUIET)
  if(TARGET QCustomPlotQt6::QCustomPlotQt6)
    set(VV_QCP_TARGET QCustomPlotQt6::QCustomPlotQt6)
  else()
    find_path(QCP_INCLUDE_DIR qcustomplot.h REQUIRED)
    find_library(QCP_LIBRARY NAMES QCustomPlotQt6 qcustomplot-qt6 REQUIRED)
    add_library(vv_qcp_fallback INTERFACE)
    target_include_directories(vv_qcp_fallback INTERFACE ${QCP_INCLUDE_DIR})
    target_link_libraries(vv_qcp_fallback INTERFACE ${QCP_LIBRARY} Qt6::Widgets Qt6::PrintSupport)
    set(VV_QCP_TARGET vv_qcp_fallback)
  endif()
  if(VV_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()

pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(BLUEZ REQUIRED IMPORTED_TARGET bluez)

find_path(FIREBIRD_INCLUDE_DIR ibase.h REQUIRED)
find_library(FIREBIRD_LIBRARY NAMES fbclient REQUIRED)
add_library(vv_firebird INTERFACE)
target_include_directories(vv_firebird INTERFACE ${FIREBIRD_INCLUDE_DIR})
target_link_libraries(vv_firebird INTERFACE ${FIREBIRD_LIBRARY})

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
