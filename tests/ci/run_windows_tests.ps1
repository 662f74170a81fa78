# Runs the Windows test executables of a build on Windows itself, one after
# another, each from its own directory (where it finds its fixtures) with its
# own arguments: a GoogleTest report of its own in -Reports. Exits with 1 when
# any of them fails or cannot be started.
#
#   pwsh tests/ci/run_windows_tests.ps1 -Tests build/windows/tests -Reports test-reports
#
# .github/workflows/windows.yml runs it on the build/windows/tests tree that
# its Linux job built; tests/ci/check_windows_workflow.py checks the list below
# against the build.
param(
    [Parameter(Mandatory = $true)][string]$Tests,
    [string]$Reports = 'test-reports'
)

# Every test executable of the build, relative to -Tests.
$executables = @(
    'binary_path/binary_path_tests.exe',
    'cache/cache_tests.exe',
    'child/command_line_tests.exe',
    'child/tree_deletion_tests.exe',
    'console/console_tests.exe',
    'console/launcher_console_tests.exe',
    'display/display_tests.exe',
    'e2e/dll_search_tests.exe',
    'e2e/e2e_tests.exe',
    'e2e/extract_base_tests.exe',
    'e2e/progress_window_tests.exe',
    'e2e/session_end_tests.exe',
    'fault/fault_tests.exe',
    'fault/race_fault_tests.exe',
    'fault/race_session_end_tests.exe',
    'fuzz_replay/fuzz_replay_tests.exe',
    'launcher/launcher_tests.exe',
    'packer/packer_exe_tests.exe',
    'packer/packer_platform_tests.exe',
    'paths/paths_tests.exe',
    'payload/payload_tests.exe',
    'sweep/sweep_tests.exe'
)

$reportDirectory = New-Item -ItemType Directory -Force -Path $Reports
$failed = @()
foreach ($executable in $executables) {
    $path = Join-Path (Resolve-Path $Tests) $executable
    $name = [IO.Path]::GetFileNameWithoutExtension($path)
    $arguments = @("--gtest_output=xml:$(Join-Path $reportDirectory.FullName "$name.xml")")
    Write-Host "== $executable $arguments"
    if (-not (Test-Path $path)) {
        Write-Host "missing: $path"
        $failed += $executable
        continue
    }
    Push-Location (Split-Path $path)
    try {
        & $path @arguments
        if ($LASTEXITCODE -ne 0) { $failed += $executable }
    } finally {
        Pop-Location
    }
}

if ($failed.Count -gt 0) {
    Write-Host "failed: $($failed -join ', ')"
    exit 1
}
Write-Host "all $($executables.Count) test executables passed"
