#!/usr/bin/env python3
"""Checks the Windows workflow as far as it can be checked without a runner.

  check_windows_workflow.py --source DIR --build DIR

--source is the repository, --build the Windows build (build/windows). The
checks: .github/workflows/windows.yml is valid YAML; a Linux job runs
`make build` and uploads an artifact that a Windows job, which needs it,
downloads and hands to the runner script; every path the workflow names exists
(build/windows/... in the build, the rest in the repository), exclusions
included; and the runner script lists exactly the test executables that the
build has. Prints one line per problem and exits with 1 when there is any.
"""

import argparse
import glob
import os
import re
import sys

import yaml

WORKFLOW = ".github/workflows/windows.yml"
BUILD_PREFIX = "build/windows/"


def steps_of(job):
    return job.get("steps") or []


def uses(step, action):
    return str(step.get("uses", "")).startswith(action + "@")


def in_tree(path, source, build):
    """The file system path of a path as the workflow names it."""
    if path.startswith(BUILD_PREFIX) or path + "/" == BUILD_PREFIX:
        return os.path.join(build, path[len(BUILD_PREFIX):])
    return os.path.join(source, path)


def check_paths(names, source, build, problems, what):
    for name in names:
        pattern = name[1:] if name.startswith("!") else name
        if not glob.glob(in_tree(pattern, source, build), recursive=True):
            place = "in the build" if pattern.startswith(BUILD_PREFIX) else "in the repository"
            problems.append(f"{what} {name}: not {place}")


def runner_executables(script):
    """The quoted .exe paths of the runner's list of executables."""
    with open(script, encoding="utf-8") as file:
        text = file.read()
    block = re.search(r"\$executables = @\((.*?)\)", text, re.S)
    return re.findall(r"'([^']+\.exe)'", block.group(1)) if block else []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    problems = []

    with open(os.path.join(args.source, WORKFLOW), encoding="utf-8") as file:
        try:
            workflow = yaml.safe_load(file)
        except yaml.YAMLError as error:
            print(f"{WORKFLOW}: not YAML: {error}")
            return 1
    # YAML 1.1 reads the key `on` as true.
    if not isinstance(workflow, dict) or not (workflow.get("on") or workflow.get(True)):
        print(f"{WORKFLOW}: no trigger (on:)")
        return 1
    jobs = workflow.get("jobs") or {}

    builders = [(name, job) for name, job in jobs.items()
                if any("make build" in str(step.get("run", "")) for step in steps_of(job))]
    testers = [(name, job) for name, job in jobs.items()
               if "windows" in str(job.get("runs-on", ""))]
    if len(builders) != 1 or "windows" in str(builders[0][1].get("runs-on", "")):
        problems.append("not one Linux job that runs `make build`")
    if len(testers) != 1:
        problems.append("not one job on a Windows runner")
    if problems:
        print("\n".join(f"{WORKFLOW}: {problem}" for problem in problems))
        return 1
    build_name, build_job = builders[0]
    test_name, test_job = testers[0]

    uploads = [step for step in steps_of(build_job) if uses(step, "actions/upload-artifact")]
    downloads = [step for step in steps_of(test_job) if uses(step, "actions/download-artifact")]
    needs = test_job.get("needs")
    if build_name not in ([needs] if isinstance(needs, str) else needs or []):
        problems.append(f"job {test_name} does not need job {build_name}")
    if len(uploads) != 1 or len(downloads) != 1:
        problems.append("not one upload in the build job and one download in the Windows job")
    else:
        upload, download = uploads[0].get("with", {}), downloads[0].get("with", {})
        if upload.get("name") != download.get("name"):
            problems.append(f"uploads {upload.get('name')} but downloads {download.get('name')}")
        names = [line.strip() for line in str(upload.get("path", "")).splitlines() if line.strip()]
        check_paths(names, args.source, args.build, problems, "upload path")

        runs = [str(step.get("run", "")) for step in steps_of(test_job)]
        scripts = [word for run in runs for word in run.split() if word.endswith(".ps1")]
        if len(scripts) != 1:
            problems.append("the Windows job does not run one .ps1 script")
        else:
            script = scripts[0].removeprefix("./")
            check_paths([script], args.source, args.build, problems, "runner script")
            line = next(run for run in runs if scripts[0] in run)
            given = re.search(r"-Tests\s+(\S+)", line)
            if not given or given.group(1) != download.get("path"):
                problems.append(f"the runner is not given the download's path {download.get('path')}")
            script_path = os.path.join(args.source, script)
            if os.path.exists(script_path):
                listed = runner_executables(script_path)
                tests = os.path.join(args.build, "tests")
                built = sorted(os.path.relpath(path, tests).replace(os.sep, "/") for path in
                               glob.glob(os.path.join(tests, "**", "*_tests.exe"), recursive=True))
                if not built:
                    problems.append(f"no test executables in {tests}")
                check_paths([BUILD_PREFIX + "tests/" + exe for exe in listed], args.source,
                            args.build, problems, "runner executable")
                for exe in sorted(set(built) - set(listed)):
                    problems.append(f"{script} does not run {exe}")

    for problem in problems:
        print(f"{WORKFLOW}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
