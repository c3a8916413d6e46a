#!/usr/bin/env bash
# fuzz.sh SECONDS
exit 0
