# The codec tests that run under Wine (and on Windows).
