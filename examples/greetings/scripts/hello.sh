#!/bin/sh
# Unpacked with its folder and its mode: run it as it is.
echo "Hello from a packed folder."
