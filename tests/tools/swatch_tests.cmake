# Tests of the swatch tools and the swatch strip.
