café x　y z あい "é\é\u00e9\u3042" \u00e9té
