# The library's layers, lowest first, and the layers each one builds on
# directly. Includes and calls go one way only: down this table. codecs/ and
# formats/ stand side by side and never use each other.
set(LX_LAYERS base core codecs formats picture)
set(LX_LAYER_USES_base "")
set(LX_LAYER_USES_core base)
set(LX_LAYER_USES_codecs core)
set(LX_LAYER_USES_formats core)
set(LX_LAYER_USES_picture codecs formats)

# LX_LAYER_REACH_<layer>: the layer itself and every layer beneath it, the
# folders its files may include from.
foreach(lx_layer ${LX_LAYERS})
  set(lx_reach ${lx_layer})
  foreach(lx_used ${LX_LAYER_USES_${lx_layer}})
    list(APPEND lx_reach ${LX_LAYER_REACH_${lx_used}})
  endforeach()
  list(REMOVE_DUPLICATES lx_reach)
  set(LX_LAYER_REACH_${lx_layer} ${lx_reach})
endforeach()
# The test program's folders above the library: widgets/ is the widget layer, which knows
# nothing of images (base/ only); app/ is the program and may use everything below it.
set(LX_PROGRAM_FOLDERS widgets app)
set(LX_LAYER_REACH_widgets widgets base)
set(LX_LAYER_REACH_app app widgets ${LX_LAYERS})
unset(lx_layer)
unset(lx_reach)
unset(lx_used)
