# Tests of the sprite converter.
