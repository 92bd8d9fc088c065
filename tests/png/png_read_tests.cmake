# Tests of the PNG reader.
