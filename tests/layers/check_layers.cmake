# The layers of the sources, checked on every test run:
#   cmake -DSRC=<src folder> [-DWIDGETS_DIR=<Qt's QtWidgets include folder>] -P check_layers.cmake
# - protocol/, link/ and storage/ build without widgets: none of their files includes a Qt Widgets
#   header (any header of Qt's QtWidgets folder, or <QtWidgets/...>) or a header of a window folder
#   (board/, shell/, faults/, activetest/, app/, datalog/ other than datalog/core/).
# - link/ carries bytes and knows nothing of the protocol: none of its files includes protocol/.
#   The includes of that kind that are still there are listed below, one by one; the list may
#   only shrink. A new one fails the check, and so does a listed one that has gone (so the list
#   says exactly what is left to do).

# link/ file and the protocol/ header it still includes. The links themselves (serial, USB,
# DEMO) carry bytes only; what is left is the engine, the port front end and the replay source,
# which live in link/ but speak the protocol. Each goes when they move out of link/.
set(link_protocol_allowed
    "link/ecuport.cpp:protocol/identify.h"
    "link/ecuport.cpp:protocol/session.h"
    "link/ecuport.cpp:protocol/streamstart.h"
    "link/ecuport.h:protocol/commands.h"
    "link/ecuport.h:protocol/port_iface.h"
    "link/engine.cpp:protocol/consumercall.h"
    "link/engine.cpp:protocol/identify.h"
    "link/engine.cpp:protocol/session.h"
    "link/engine.cpp:protocol/streamstart.h"
    "link/engine.h:protocol/activetest.h"
    "link/engine.h:protocol/faultcodes.h"
    "link/engine.h:protocol/frames.h"
    "link/engine.h:protocol/seams.h"
    "link/engine.h:protocol/streamstart.h"
    "link/engine_testaccess.h:protocol/session.h"
    "link/replaysource.cpp:protocol/session.h")

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "check_layers: SRC must name the src folder (got '${SRC}')")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

set(widget_headers "")
if(WIDGETS_DIR AND IS_DIRECTORY "${WIDGETS_DIR}")
  file(GLOB widget_headers RELATIVE "${WIDGETS_DIR}" "${WIDGETS_DIR}/Q*")
endif()
# Without Qt's folder at hand, the headers every widget file needs still give it away.
list(APPEND widget_headers QWidget QApplication QMainWindow QDialog QMessageBox)

set(problems "")
set(link_protocol_found "")
foreach(layer protocol link storage)
  file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/${layer}/*.h" "${SRC}/${layer}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${SRC}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^\">]+)[\">]")
        continue()
      endif()
      set(header "${CMAKE_MATCH_2}")
      if(CMAKE_MATCH_1 STREQUAL "<")
        list(FIND widget_headers "${header}" at)
        if(at GREATER -1 OR header MATCHES "^QtWidgets(/|$)")
          list(APPEND problems "${file} includes the widget header <${header}>")
        endif()
      elseif(header MATCHES "^(board|shell|faults|activetest|app)/"
             OR (header MATCHES "^datalog/" AND NOT header MATCHES "^datalog/core/"))
        list(APPEND problems "${file} includes the window header \"${header}\"")
      endif()
      if(layer STREQUAL "link" AND header MATCHES "^protocol/")
        list(APPEND link_protocol_found "${file}:${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(entry IN LISTS link_protocol_found)
  list(FIND link_protocol_allowed "${entry}" at)
  if(at EQUAL -1)
    string(REPLACE ":" " includes " said "${entry}")
    list(APPEND problems "${said}: link/ must not include protocol/")
  endif()
endforeach()
foreach(entry IN LISTS link_protocol_allowed)
  list(FIND link_protocol_found "${entry}" at)
  if(at EQUAL -1)
    list(APPEND problems
         "${entry} is listed as allowed but is no longer included: take it off the list")
  endif()
endforeach()

list(LENGTH link_protocol_found left)
message(STATUS "link/ still includes protocol/ ${left} times")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The layers are crossed:\n  ${text}")
endif()
message(STATUS "Layers hold: no widgets below the windows")
