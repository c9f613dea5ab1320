"""One module per section of RESULTS.md, each with measure(ctx), render(ctx,
result) and targets(ctx, result); bench.py runs them in its order."""
