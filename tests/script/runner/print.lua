print(1, nil, "x")
