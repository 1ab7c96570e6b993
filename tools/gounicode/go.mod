module velk/tools/gounicode

go 1.19
