#!/bin/sh
# Fails on any warning that groff or mandoc gives for a man page. groff exits
# 0 even when it warns, so its messages are what counts.
page=$1
status=0
groff_messages=$(groff -ww -man -z "$page" 2>&1)
if [ -n "$groff_messages" ]; then
  printf '%s\n' "$groff_messages"
  status=1
fi
if command -v mandoc >/dev/null; then
  mandoc -T lint "$page" || status=1
else
  echo "mandoc is not installed: checked with groff only"
fi
exit $status
