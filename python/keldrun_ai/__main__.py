"""``python -m keldrun_ai``: the ``keldrun`` command line."""

from .cli import main

raise SystemExit(main())
