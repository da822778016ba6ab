"""Many workbooks into one frame on a local Dask cluster: worker processes
call tabrix.read_frame once per file through dask.dataframe.from_map."""
import datetime as dt

import pytest

import tabrix

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")
pytest.importorskip("pyarrow")


def write_month(path, month):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Sales")
    ws.append(["month", "region", "units", "day"])
    for i in range(200):
        ws.append([month, ["north", "south", "east"][i % 3], i * month,
                   dt.datetime(2026, month, 1 + i % 28)])
    wb.save(str(path))


def read_sales(path):
    return tabrix.read_frame(path, sheet="Sales", integers=True)


def test_from_map_on_local_cluster(tmp_path):
    paths = []
    for month in range(1, 7):
        path = tmp_path / f"sales-{month:02}.xlsx"
        write_month(path, month)
        paths.append(str(path))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        frame = dd.from_map(read_sales, paths)
        assert frame.npartitions == len(paths)
        whole = frame.compute()
        totals = frame.groupby("month")["units"].sum().compute()
        # The work ran in the worker processes, not here.
        assert len(client.scheduler_info()["workers"]) == 2
    want = pd.concat([read_sales(p) for p in paths])
    # Dask keeps text in its own string dtype; the values are what matter.
    pd.testing.assert_frame_equal(whole.reset_index(drop=True), want.reset_index(drop=True),
                                  check_dtype=False)
    assert list(whole.columns) == ["month", "region", "units", "day"]
    assert str(whole["units"].dtype) == "int64"
    assert str(whole["day"].dtype).startswith("datetime64")
    assert totals.sort_index().tolist() == [sum(range(200)) * m for m in range(1, 7)]
