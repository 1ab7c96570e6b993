module velk/tools/svgxml

go 1.19
