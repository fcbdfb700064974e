"""What is mutated: the files, the area each belongs to, and the mutants listed as equivalent."""

from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
EQUIVALENTS = ROOT / "scripts" / "mutate" / "equivalents.txt"
# The host checks are built into the checking module alone; every source and header the room
# holds is mutated, whatever it holds.
CHECKS_DIR = "recorder/checks/"
CHECKS_FILES = sorted(str(f.relative_to(ROOT)) for pattern in ("*.cpp", "*.h")
                      for f in (ROOT / CHECKS_DIR).glob(pattern))
DEFAULT_FILES = [
    "recorder/interfaces/Callbacks.cpp",
    "recorder/camera_hal/CameraHal.cpp",
    "recorder/camera_hal/StreamConfig.cpp",
    "recorder/camera_hal/BurstAssembly.cpp",
    "recorder/camera_hal/ReprocessCycle.cpp",
    *CHECKS_FILES,
    "platform/src/camera_metadata.cpp",
    "platform/src/camera_metadata_tags.cpp",
    "platform/src/CameraMetadata.cpp",
    "sim/report/BufferAccount.cpp",
    "sim/report/Latency.cpp",
    "sim/report/ModuleLog.cpp",
    "sim/report/Summary.cpp",
    "sim/report/Trace.cpp",
]
SAMPLED_AREAS = ("module", "checks", "metadata", "account")


def area_of(path):
    if path.startswith(CHECKS_DIR):
        return "checks"
    if path.startswith("recorder/"):
        return "module"
    if path.startswith("platform/"):
        return "metadata"
    if path == "sim/report/BufferAccount.cpp":
        return "account"
    return "host report"



def load_equivalents(path=EQUIVALENTS):
    equivalents = {}
    if not path.exists():
        return equivalents
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        ident, _, rest = line.partition(" ")
        reason = rest.partition("|")[2].strip()
        equivalents[ident] = reason or rest
    return equivalents

