# kivex_png_read: the PNG reader library.
