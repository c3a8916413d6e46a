#!/usr/bin/env bash
# start DIR: prints a connection URI. stop DIR.
exit 1
