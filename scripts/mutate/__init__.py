"""The mutation driver's parts: operators (what a mutant is), runner (how one is judged),
report (the figures), areas (what is mutated and what is listed as equivalent)."""
