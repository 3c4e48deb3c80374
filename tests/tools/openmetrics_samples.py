#!/usr/bin/python3
"""Reads OpenMetrics text on standard input with the prometheus_client parser
and prints each sample as `name{label="value",...} value`, labels sorted, one a
line; a text the parser refuses ends with status 1 and its message."""
import sys

from prometheus_client.openmetrics.parser import text_string_to_metric_families

try:
    text = sys.stdin.buffer.read().decode("utf-8")
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(sample.labels.items()))
            print("%s{%s} %r" % (sample.name, labels, float(sample.value)))
except Exception as error:  # the parser's refusal, whatever its type
    print("refused: %s" % error, file=sys.stderr)
    sys.exit(1)
