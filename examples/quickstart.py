"""A first look at zelvora: the package and its version."""

import zelvora

print("zelvora", zelvora.__version__)
