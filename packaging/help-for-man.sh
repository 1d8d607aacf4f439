#!/bin/sh
# Runs the program named in GASMETER_PROGRAM with the arguments help2man gives, so that
# the man page is made from the program's own --help and --version. help2man finds the
# synopsis only after a capitalised "Usage:"; our programs print "usage:".
"$GASMETER_PROGRAM" "$@" | sed '1s/^usage:/Usage:/'
