# Tests of the PNG writer.
