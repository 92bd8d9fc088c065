# kivex_png_write: the PNG writer library.
