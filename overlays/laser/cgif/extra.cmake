# The reader's tests build small libraries with the builder's writer; the comparison test
# and the benchmark render the same glyphs through FreeType.
find_package(Freetype REQUIRED)
if(TARGET cgif_test)
  target_link_libraries(cgif_test PRIVATE fontlib_writer Freetype::Freetype)
endif()
if(TARGET cgif_bench)
  target_link_libraries(cgif_bench PRIVATE Freetype::Freetype)
endif()
