module velk/tools/govectors

go 1.19
