// An empty shared library: the cost of loading anything at all.
