#!/bin/sh
# The demo package's command: the self-extractor starts it in the folder it extracted the
# package into. It shows where it runs and what it finds there.
echo "Demo setup running in: $(pwd)"
echo "Files here:"
find . -type f | sort | sed 's|^\./|  |'
